// Resident memory of the whole program after a long mixed load and the closing of everything
// it opened, as a ratio to its resident memory right after start.
//
// Clients send bursts of requests at once (workspaces with panes and a shell printing a few
// thousand lines, listings, pings), close what they opened, then pause long enough for the
// host's spare worker threads to retire, so every burst meets new threads: the pattern that
// leaves freed memory behind in per-thread allocator arenas. Beside them, two agent workers run
// chat turns that read a file five times against a loopback provider: each keeps one
// conversation for the whole run (a turn in it per burst) and clears the others at the end of
// each burst. The bytes the kept conversations hold are printed beside the resident memory
// at the half-way reading and at the end, so the data a user kept is told from a leak. The run
// lasts ZELK_BENCH_MEMORY_SECONDS (default 600); ZELK_BENCH_HOST names another host program
// (a sanitizer build, for a leak check of the same load), and ZELK_BENCH_MEMORY_SMAPS a file
// that gets the host's memory map at the end; ZELK_BENCH_MEMORY_AGENTS=0 runs the clients alone.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/bench_host.h"
#include "support/proc_status.h"
#include "support/fake_provider.h"
#include "support/ratio_line.h"
#include "support/temp_folder.h"

using zelk::testing::HostProcess;
using zelk::testing::Json;
using zelk::testing::ProviderScript;
using zelk::testing::RecordedRequest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kClients = 8;
constexpr auto kBurst = std::chrono::seconds(20);
// Longer than the pool's idle time-out, so the spare workers of a burst have left.
constexpr auto kPause = std::chrono::seconds(12);
// The second reading after everything closed, past another idle time-out.
constexpr auto kLateReading = std::chrono::seconds(20);
constexpr int kAgentWorkers = 2;
constexpr int kReadsPerTurn = 5;
// Turns in one of a burst's passing conversations before the worker starts the next.
constexpr int kTurnsPerConversation = 10;

using zelk::bench::status_kib;

long resident_kib(pid_t pid) {
  return status_kib(pid, "VmRSS");
}

std::chrono::seconds run_length() {
  const char* value = std::getenv("ZELK_BENCH_MEMORY_SECONDS");
  const long seconds = value ? std::strtol(value, nullptr, 10) : 600;
  return std::chrono::seconds(seconds > 0 ? seconds : 600);
}

// One client's round: open, use and close one workspace with a shell and two more panes.
void client_round(HostProcess& host, int client, int round) {
  const Json created =
      host.call("workspace_create",
                {{"name", "memory " + std::to_string(client) + "." + std::to_string(round)}});
  if (created["ok"] != true) return;
  const std::string ws = created["result"]["handle"];
  const Json shell = host.call("terminal_spawn", {{"executable", "/bin/sh"}, {"workspace", ws}});
  host.call("pane_create", {{"workspace", ws}, {"split", "h"}});
  host.call("pane_create", {{"workspace", ws}, {"split", "v"}});
  if (shell["ok"] == true) {
    host.call("terminal_write", {{"surface", shell["result"]["id"]}, {"data", "seq 1 3000\n"}});
  }
  for (int i = 0; i < 10; ++i) host.call("system_ping");
  host.call("workspace_list");
  host.call("system_tree");
  if (shell["ok"] == true) host.call("terminal_kill", {{"surface", shell["result"]["id"]}});
  host.call("workspace_close", {{"workspace", ws}});
}

std::string chunk(const Json& delta, const Json& finish = nullptr) {
  return "data: " +
         Json{{"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}}.dump() +
         "\n\n";
}

// The provider's answer to a turn's request: a read of notes.txt until the turn has made
// kReadsPerTurn of them since its user message, then a short final answer.
ProviderScript answer_turn(const RecordedRequest& request) {
  const Json body = Json::parse(request.body, nullptr, false);
  int users = 0;
  int reads = 0;
  if (body.is_object() && body.contains("messages") && body["messages"].is_array()) {
    for (const auto& message : body["messages"]) {
      const std::string role = message.is_object() ? message.value("role", "") : "";
      if (role == "user") {
        ++users;
        reads = 0;
      } else if (role == "tool") {
        ++reads;
      }
    }
  }
  if (reads >= kReadsPerTurn) {
    return ProviderScript::sse(
        {chunk({{"content", "read it"}}), chunk(Json::object(), "stop"), "data: [DONE]\n\n"});
  }
  const Json call = {
      {"index", 0},
      {"id", "call-" + std::to_string(users) + "-" + std::to_string(reads)},
      {"type", "function"},
      {"function", {{"name", "zelk_read_file"}, {"arguments", R"({"path":"notes.txt"})"}}}};
  return ProviderScript::sse({chunk({{"tool_calls", Json::array({call})}}),
                              chunk(Json::object(), "tool_calls"), "data: [DONE]\n\n"});
}

struct AgentLoad {
  std::string base_url;
  std::string project;
  std::atomic<int> turns{0};
  std::atomic<int> tool_calls{0};
  std::atomic<int> failed_turns{0};
};

void agent_turn(HostProcess& host, AgentLoad& load, const std::string& conversation) {
  const Json response = host.call("agent_chat_send",
                                  {{"message", "read notes.txt"},
                                   {"conversation_id", conversation},
                                   {"workspace_root", load.project},
                                   {"max_tool_rounds", kReadsPerTurn + 1},
                                   {"base_url", load.base_url}},
                                  std::chrono::seconds(120));
  if (response["ok"] != true || !response["result"]["tool_results"].is_array()) {
    if (load.failed_turns++ == 0) {
      std::fprintf(stderr, "agent turn failed: %.400s\n", response.dump().c_str());
    }
    return;
  }
  ++load.turns;
  load.tool_calls += static_cast<int>(response["result"]["tool_results"].size());
}

std::string kept_conversation(int worker) {
  return "memory-kept-" + std::to_string(worker);
}

// One worker's burst: a turn in its kept conversation, then turns in passing conversations
// until the burst ends; those are cleared after it, as a user closes a finished chat.
void agent_burst(HostProcess& host, AgentLoad& load, int worker, int burst,
                 Clock::time_point burst_end) {
  agent_turn(host, load, kept_conversation(worker));
  const auto passing_name = [&](int n) {
    return "memory-" + std::to_string(worker) + "." + std::to_string(burst) + "." +
           std::to_string(n);
  };
  int passing = 0;
  for (int turn = 0; Clock::now() < burst_end; ++turn) {
    passing = turn / kTurnsPerConversation;
    agent_turn(host, load, passing_name(passing));
  }
  for (int n = 0; n <= passing; ++n) {
    host.call("agent_chat_clear", {{"conversation_id", passing_name(n)}});
  }
}

// ZELK_BENCH_MEMORY_AGENTS=0 leaves the agent workers out, for the clients' load alone.
int agent_workers() {
  const char* value = std::getenv("ZELK_BENCH_MEMORY_AGENTS");
  return value && std::string_view(value) == "0" ? 0 : kAgentWorkers;
}

// The bytes of the kept conversations as the host gives them out.
std::size_t kept_conversation_bytes(HostProcess& host) {
  std::size_t bytes = 0;
  for (int w = 0; w < agent_workers(); ++w) {
    const Json got = host.call("agent_chat_get", {{"conversation_id", kept_conversation(w)}});
    if (got["ok"] == true) bytes += got["result"].dump().size();
  }
  return bytes;
}

zelk::testing::HostOptions options_in(const std::filesystem::path& home) {
  return zelk::bench::host_options_in(
      home, {{"ZELK_LOG", "warn"}, {"OPENAI_API_KEY", "sk-memory-bench"}});
}

}  // namespace

int main() {
  zelk::testing::TempFolder home;
  const auto project = home.path() / "project";
  std::filesystem::create_directories(project);
  {
    std::ofstream notes(project / "notes.txt");
    for (int line = 0; line < 16; ++line) {
      notes << "line " << line << " of the notes the agent reads on every tool call.....\n";
    }
  }
  zelk::testing::FakeProvider provider;
  provider.route("/chat/completions", answer_turn);
  AgentLoad agents;
  agents.base_url = provider.base_url();
  agents.project = project.string();

  HostProcess host(options_in(home.path()));
  host.call("workspace_create", {{"name", "agent"}, {"projectPath", agents.project}});
  // Let start-up's own work settle before the first reading.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long at_start = resident_kib(host.pid());
  const long anon_at_start = status_kib(host.pid(), "RssAnon");
  const long file_at_start = status_kib(host.pid(), "RssFile");

  const auto start = Clock::now();
  const auto end = start + run_length();
  const auto half_way = start + run_length() / 2;
  long peak = at_start;
  long at_half = -1;
  long anon_at_half = -1;
  std::size_t kept_at_half = 0;
  int rounds = 0;
  for (int burst = 0; Clock::now() < end; ++burst) {
    const auto burst_end = std::min(end, Clock::now() + kBurst);
    std::vector<std::thread> clients;
    std::atomic<int> done{0};
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        for (int r = 0; Clock::now() < burst_end; ++r) {
          client_round(host, c, r);
          ++done;
        }
      });
    }
    for (int w = 0; w < agent_workers(); ++w) {
      clients.emplace_back([&, w, burst] { agent_burst(host, agents, w, burst, burst_end); });
    }
    for (auto& t : clients) t.join();
    rounds += done.load();
    peak = std::max(peak, resident_kib(host.pid()));
    if (Clock::now() < end) std::this_thread::sleep_for(kPause);
    // The first quiet reading past half the run.
    if (at_half < 0 && Clock::now() >= half_way && Clock::now() < end) {
      at_half = resident_kib(host.pid());
      anon_at_half = status_kib(host.pid(), "RssAnon");
      kept_at_half = kept_conversation_bytes(host);
    }
  }
  // Everything is closed; wait out the idle time-out of the last burst's workers.
  std::this_thread::sleep_for(kPause);
  const long after = resident_kib(host.pid());
  const long anon_after = status_kib(host.pid(), "RssAnon");
  const long file_after = status_kib(host.pid(), "RssFile");
  const std::size_t kept_at_end = kept_conversation_bytes(host);
  // Where the resident pages lie, mapping by mapping, for a look at what stayed.
  if (const char* smaps = std::getenv("ZELK_BENCH_MEMORY_SMAPS"); smaps && *smaps) {
    std::ofstream(smaps) << std::ifstream("/proc/" + std::to_string(host.pid()) + "/smaps").rdbuf();
  }
  // A job that comes late (an autosave, the reading above) restarts a spare worker's idle
  // clock and with it the wait for the quiet-spell release: a second reading a while later
  // tells such a reading from memory that stays.
  std::this_thread::sleep_for(kLateReading);
  const long late = resident_kib(host.pid());
  const long anon_late = status_kib(host.pid(), "RssAnon");

  std::printf("memory_rounds %d\n", rounds);
  std::printf("memory_agent_turns %d (failed %d)\n", agents.turns.load(),
              agents.failed_turns.load());
  std::printf("memory_agent_tool_calls %d\n", agents.tool_calls.load());
  std::printf("memory_rss_start_kib %ld\n", at_start);
  std::printf("memory_rss_peak_kib %ld\n", peak);
  std::printf("memory_rss_half_way_kib %ld\n", at_half);
  std::printf("memory_kept_conversation_bytes_half_way %zu\n", kept_at_half);
  std::printf("memory_rss_after_closes_kib %ld\n", after);
  std::printf("memory_rss_anon_start_kib %ld after_closes_kib %ld\n", anon_at_start, anon_after);
  std::printf("memory_rss_file_start_kib %ld after_closes_kib %ld\n", file_at_start, file_after);
  std::printf("memory_kept_conversation_bytes_end %zu\n", kept_at_end);
  std::printf("memory_rss_after_closes_late_kib %ld (%lld s later; private %ld KiB)\n", late,
              static_cast<long long>(kLateReading.count()), anon_late);
  if (at_half >= 0) {
    // File pages come and go with the system's page cache; the private pages are the heap.
    std::printf("memory_rss_anon_growth_half_way_to_end_kib %ld\n", anon_after - anon_at_half);
    std::printf("memory_rss_growth_half_way_to_end_kib %ld (kept conversations grew %.1f KiB)\n",
                after - at_half,
                (static_cast<double>(kept_at_end) - static_cast<double>(kept_at_half)) / 1024.0);
  }
  zelk::bench::print_ratio("memory_rss_after_closes_ratio",
                           {"after closes", static_cast<double>(after)},
                           {"start", static_cast<double>(at_start)}, "KiB");
  // The ratio's growth in two parts, each as a share of the start: private pages (the heap,
  // which only the host can give back) and file pages (code and libraries first read in,
  // shared and clean, which the kernel takes back itself when memory runs short).
  std::printf("memory_rss_after_closes_ratio_split private %+.2f file %+.2f\n",
              static_cast<double>(anon_after - anon_at_start) / static_cast<double>(at_start),
              static_cast<double>(file_after - file_at_start) / static_cast<double>(at_start));
  zelk::bench::stop(host);
  return 0;
}

// Tool rounds through agent_chat_send in the whole program, beside a bare libcurl client that
// replays the same provider script from the same loopback provider in the same run, posting
// the very bodies the host posted in an untimed first run: the host's time per tool round as
// a ratio to the bare replay. Each round is one model reply
// calling zelk_read_file, the read itself, and the saves between rounds. A turn runs at most
// 12 rounds, so the 50 rounds are five turns of ten reads and a final answer.
//
// The first figure spreads each turn's own cost over its rounds: the set-up, the closing save
// flushed to the disk, the ledger line and the front end's request and answer. The marginal
// figure leaves them out: each run also times five turns that answer at once, and a round is
// what a turn of ten reads takes beyond one of those, on both sides.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/bench_host.h"
#include "support/fake_provider.h"
#include "support/host_process.h"
#include "support/median.h"
#include "support/ratio_line.h"
#include "support/stopwatch.h"
#include "support/temp_folder.h"

using nlohmann::json;
using zelk::bench::Clock;
using zelk::bench::ms_between;
using zelk::testing::ProviderScript;

namespace {

constexpr int kTurns = 5;
constexpr int kReadsPerTurn = 10;
constexpr int kToolRounds = kTurns * kReadsPerTurn;
constexpr int kRuns = 5;

std::string chunk(const json& delta, const json& finish = nullptr) {
  return "data: " +
         json{{"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}}.dump() +
         "\n\n";
}

ProviderScript read_call(int n) {
  const json call = {
      {"index", 0},
      {"id", "call-" + std::to_string(n)},
      {"type", "function"},
      {"function", {{"name", "zelk_read_file"}, {"arguments", R"({"path":"a.txt"})"}}}};
  return ProviderScript::sse({chunk({{"tool_calls", json::array({call})}}),
                              chunk(json::object(), "tool_calls"), "data: [DONE]\n\n"});
}

ProviderScript final_answer() {
  return ProviderScript::sse(
      {chunk({{"content", "read it"}}), chunk(json::object(), "stop"), "data: [DONE]\n\n"});
}

// The replies of one turn, in request order.
std::vector<ProviderScript> turn_script(int reads) {
  std::vector<ProviderScript> out;
  for (int i = 0; i < reads; ++i) out.push_back(read_call(i));
  out.push_back(final_answer());
  return out;
}

// The replies of one run: its turns of reads, then as many turns that answer at once.
void push_run(zelk::testing::FakeProvider& provider) {
  for (int reads : {kReadsPerTurn, 0}) {
    for (int turn = 0; turn < kTurns; ++turn) {
      for (auto& script : turn_script(reads)) provider.push(std::move(script));
    }
  }
}

size_t discard(char*, size_t size, size_t n, void*) {
  return size * n;
}

// The same requests with the same bodies, one after another, each stream read to its end.
double bare_replay(const std::string& url, const std::vector<std::string>& bodies) {
  CURL* c = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
  const auto start = Clock::now();
  for (const std::string& body : bodies) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_perform(c);
  }
  const auto end = Clock::now();
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  return ms_between(start, end);
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  zelk::testing::TempFolder root;
  const auto project = root.path() / "project";
  std::filesystem::create_directories(project);
  std::ofstream(project / "a.txt") << "alpha\n";

  zelk::testing::FakeProvider for_host;
  zelk::testing::FakeProvider for_curl;
  // One more run for the host: the untimed first one whose bodies curl posts.
  for (int run = 0; run < kRuns + 1; ++run) push_run(for_host);
  for (int run = 0; run < kRuns; ++run) push_run(for_curl);

  auto options = zelk::bench::host_options_in(root.path(), {{"OPENAI_API_KEY", "sk-bench"}});
  // Curl's side discards the streams it reads, so the client leaves the turn's events
  // unparsed too: only the answer is checked.
  options.only_observe = [](const std::string& line) {
    return line.starts_with(R"({"event":"agent-chat-stream")") ||
           line.starts_with(R"({"event":"chat-response")");
  };
  zelk::testing::HostProcess host(options);
  host.call("workspace_create", {{"name", "bench"}, {"projectPath", project.string()}});

  // Answers the time of the run's turns with `reads` reads each, or a negative figure when an
  // answer was not the expected one.
  int turns_sent = 0;
  const auto host_turns = [&](int reads) -> double {
    const auto start = Clock::now();
    for (int turn = 0; turn < kTurns; ++turn) {
      auto response = host.call("agent_chat_send",
                                {{"message", "read a.txt"},
                                 {"conversation_id", "bench-" + std::to_string(turns_sent++)},
                                 {"workspace_root", project.string()},
                                 {"max_tool_rounds", kReadsPerTurn + 1},
                                 {"base_url", for_host.base_url()}},
                                std::chrono::seconds(120));
      const auto& results = response["result"]["tool_results"];
      if (response.value("ok", false) != true ||
          results.size() != static_cast<std::size_t>(reads) ||
          (reads > 0 && results[0]["output"] != "alpha\n")) {
        std::fprintf(stderr, "unexpected answer: %.400s\n", response.dump().c_str());
        return -1.0;
      }
    }
    return ms_between(start, Clock::now());
  };

  if (host_turns(kReadsPerTurn) < 0 || host_turns(0) < 0) return 1;
  // The bodies in request order: the tool turns' requests, then the answer-only turns'.
  std::vector<std::string> bodies;
  std::size_t body_bytes = 0;
  for (const auto& request : for_host.requests()) {
    bodies.push_back(request.body);
    body_bytes += request.body.size();
  }
  const auto tool_turn_bodies = static_cast<std::ptrdiff_t>(kTurns * (kReadsPerTurn + 1));
  const std::vector<std::string> tool_bodies(bodies.begin(), bodies.begin() + tool_turn_bodies);
  const std::vector<std::string> answer_bodies(bodies.begin() + tool_turn_bodies, bodies.end());
  const std::string url = for_curl.base_url() + "/chat/completions";

  std::vector<double> bare, hosted, bare_marginal, hosted_marginal;
  for (int run = 0; run < kRuns; ++run) {
    const double bare_tools = bare_replay(url, tool_bodies);
    const double bare_answers = bare_replay(url, answer_bodies);
    const double host_tools = host_turns(kReadsPerTurn);
    const double host_answers = host_turns(0);
    if (host_tools < 0 || host_answers < 0) return 1;
    bare.push_back(bare_tools);
    hosted.push_back(host_tools);
    bare_marginal.push_back(bare_tools - bare_answers);
    hosted_marginal.push_back(host_tools - host_answers);
  }
  zelk::bench::stop(host);

  const double bare_round = zelk::bench::median(bare) / kToolRounds;
  const double host_round = zelk::bench::median(hosted) / kToolRounds;
  std::printf("tool_round_mean_request_body_bytes %zu\n", body_bytes / bodies.size());
  std::printf("tool_round_bare_curl_ms %.3f\n", bare_round);
  std::printf("tool_round_host_ms %.3f\n", host_round);
  zelk::bench::print_ratio("tool_round_host_to_curl_ratio", {"host", host_round},
                           {"curl", bare_round});
  zelk::bench::print_ratio("tool_round_marginal_host_to_curl_ratio",
                           {"host", zelk::bench::median(hosted_marginal) / kToolRounds},
                           {"curl", zelk::bench::median(bare_marginal) / kToolRounds});
  curl_global_cleanup();
  return 0;
}

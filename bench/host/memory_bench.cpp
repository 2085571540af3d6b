// Resident memory of the whole program after a long mixed load and the closing of everything
// it opened, as a ratio to its resident memory right after start.
//
// Clients send bursts of requests at once (workspaces with panes and a shell printing a few
// thousand lines, listings, pings), close what they opened, then pause long enough for the
// host's spare worker threads to retire, so every burst meets new threads: the pattern that
// leaves freed memory behind in per-thread allocator arenas. The run lasts
// ZELK_BENCH_MEMORY_SECONDS (default 600).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/bench_host.h"
#include "support/ratio_line.h"
#include "support/temp_folder.h"

using zelk::testing::HostProcess;
using zelk::testing::Json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kClients = 8;
constexpr auto kBurst = std::chrono::seconds(20);
// Longer than the pool's idle time-out, so the spare workers of a burst have left.
constexpr auto kPause = std::chrono::seconds(12);

long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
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
  const Json shell =
      host.call("terminal_spawn", {{"executable", "/bin/sh"}, {"workspace", ws}});
  host.call("pane_create", {{"workspace", ws}, {"split", "h"}});
  host.call("pane_create", {{"workspace", ws}, {"split", "v"}});
  if (shell["ok"] == true) {
    host.call("terminal_write",
              {{"surface", shell["result"]["id"]}, {"data", "seq 1 3000\n"}});
  }
  for (int i = 0; i < 10; ++i) host.call("system_ping");
  host.call("workspace_list");
  host.call("system_tree");
  if (shell["ok"] == true) host.call("terminal_kill", {{"surface", shell["result"]["id"]}});
  host.call("workspace_close", {{"workspace", ws}});
}

}  // namespace

int main() {
  zelk::testing::TempFolder home;
  HostProcess host(zelk::bench::host_options_in(home.path(), {{"ZELK_LOG", "warn"}}));
  // Let start-up's own work settle before the first reading.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long at_start = resident_kib(host.pid());

  const auto end = Clock::now() + run_length();
  long peak = at_start;
  int rounds = 0;
  while (Clock::now() < end) {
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
    for (auto& t : clients) t.join();
    rounds += done.load();
    peak = std::max(peak, resident_kib(host.pid()));
    if (Clock::now() < end) std::this_thread::sleep_for(kPause);
  }
  // Everything is closed; wait out the idle time-out of the last burst's workers.
  std::this_thread::sleep_for(kPause);
  const long after = resident_kib(host.pid());

  std::printf("memory_rounds %d\n", rounds);
  std::printf("memory_rss_start_kib %ld\n", at_start);
  std::printf("memory_rss_peak_kib %ld\n", peak);
  std::printf("memory_rss_after_closes_kib %ld\n", after);
  zelk::bench::print_ratio("memory_rss_after_closes_ratio",
                           {"after closes", static_cast<double>(after)},
                           {"start", static_cast<double>(at_start)}, "KiB");
  zelk::bench::stop(host);
  return 0;
}

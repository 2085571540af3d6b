// efficiency_ledger_tail (the newest entries and the summary of the newest 200) and
// agent_efficiency_tail (the entries alone) through the whole program on a 2 MiB ledger (the
// size at which it rotates), beside `tail -n 50` of the same file in the same run. Both pay a
// round trip (a request line, a process start), so the figure to watch is the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "support/bench_host.h"
#include "support/command_run.h"
#include "support/host_process.h"
#include "support/median.h"
#include "support/ratio_line.h"
#include "support/stopwatch.h"
#include "support/temp_folder.h"

using zelk::bench::Clock;
using zelk::bench::median;
using zelk::bench::ms_since;
namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kLedgerBytes = 2 * 1024 * 1024;
constexpr int kTail = 50;
constexpr int kRounds = 30;

// One line as a finished turn writes it, keys in the record's order.
std::string ledger_line(int n) {
  nlohmann::ordered_json e;
  e["schema"] = "zelk_efficiency_v1";
  e["created_at"] = "2026-03-01T12:00:00.000000Z";
  e["conversation_id"] = "conv-" + std::to_string(n);
  e["workspace_id"] = "ws-1";
  e["model"] = "gpt-4o-mini";
  e["provider"] = "openai";
  e["duration_ms"] = 1000 + n % 5000;
  e["tool_count"] = n % 12;
  e["mutating_tool_count"] = n % 3;
  e["failed_tool_count"] = n % 7 == 0 ? 1 : 0;
  e["browser_tool_count"] = 0;
  e["test_like_count"] = n % 2;
  e["claimed_done"] = n % 4 == 0;
  e["missing_verify"] = n % 8 == 0;
  e["honesty"] = "ok";
  e["disposition"] = n % 10 == 0 ? "recompute" : "keep";
  e["scout_digest_present"] = false;
  e["notes"] = std::string(40 + n % 80, 'n');
  return e.dump();
}

}  // namespace

int main() {
  zelk::testing::TempFolder root;
  const fs::path data = zelk::bench::host_data_dir_in(root.path());
  fs::create_directories(data);
  const fs::path ledger = data / "agent-chat-efficiency.jsonl";
  int lines = 0;
  {
    std::ofstream out(ledger, std::ios::binary);
    std::uintmax_t size = 0;
    for (;; ++lines) {
      const std::string line = ledger_line(lines) + "\n";
      if (size + line.size() > kLedgerBytes) break;
      out << line;
      size += line.size();
    }
  }

  zelk::testing::HostProcess host(zelk::bench::host_options_in(root.path()));
  const nlohmann::json args = {{"limit", kTail}};
  const std::string newest_id = "conv-" + std::to_string(lines - 1);
  // Answers the time of one call, or a negative figure when its answer was not the expected one.
  const auto timed_tail = [&](const char* command) -> double {
    const auto start = Clock::now();
    auto response = host.call(command, args);
    const double ms = ms_since(start);
    const bool with_stats = std::string_view(command) == "efficiency_ledger_tail";
    const nlohmann::json& entries = with_stats ? response["result"]["entries"] : response["result"];
    if (response.value("ok", false) != true || entries.size() != kTail ||
        entries[kTail - 1]["conversation_id"] != newest_id ||
        (with_stats && response["result"]["stats"]["entries_sampled"] != 200)) {
      std::fprintf(stderr, "unexpected answer: %s\n", response.dump().substr(0, 300).c_str());
      return -1.0;
    }
    return ms;
  };
  std::vector<double> cli;
  std::vector<double> through_host;
  std::vector<double> entries_only;
  for (int i = 0; i < kRounds; ++i) {
    auto start = Clock::now();
    auto read = zelk::testing::run_command({"tail", "-n", std::to_string(kTail), ledger.string()},
                                           root.path());
    cli.push_back(ms_since(start));
    if (read.exit_code != 0 || std::count(read.out.begin(), read.out.end(), '\n') != kTail) {
      std::fprintf(stderr, "tail failed\n");
      return 1;
    }
    const double with_stats = timed_tail("efficiency_ledger_tail");
    const double alone = timed_tail("agent_efficiency_tail");
    if (with_stats < 0 || alone < 0) return 1;
    through_host.push_back(with_stats);
    entries_only.push_back(alone);
  }
  zelk::bench::stop(host);

  const double cli_ms = median(cli);
  const double host_ms = median(through_host);
  std::printf("efficiency_ledger_tail_2mib_tail_cli_ms %.2f\n", cli_ms);
  std::printf("efficiency_ledger_tail_2mib_host_ms %.2f\n", host_ms);
  zelk::bench::print_ratio("efficiency_ledger_tail_2mib_host_to_tail_cli_ratio", {"host", host_ms},
                           {"tail", cli_ms});
  zelk::bench::print_ratio("efficiency_tail_2mib_host_to_tail_cli_ratio",
                           {"host", median(entries_only)}, {"tail", cli_ms});
  return 0;
}

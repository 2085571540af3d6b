// agent_external_sessions_list over a generated home of 2,000 session files (codex, claude
// and cursor stores) through the whole program, beside `find` listing the same *.jsonl files
// and `find | xargs head -n 30` reading the head of each of them, in the same run, as ratios of
// medians.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/bench_host.h"
#include "support/command_lines.h"
#include "support/host_process.h"
#include "support/median.h"
#include "support/ratio_line.h"
#include "support/stopwatch.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

using zelk::bench::Clock;
using zelk::bench::median;
using zelk::bench::ms_since;

namespace {

constexpr int kCodex = 800;
constexpr int kClaude = 600;
constexpr int kCursor = 600;
constexpr int kRuns = 5;

void write_session(const fs::path& file, const std::string& first_line) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << first_line << "\n";
  for (int i = 0; i < 20; ++i) {
    out << R"({"type":"event","payload":{"kind":"tool","output":"line )" << i << R"("}})"
        << "\n";
  }
}

// "<prefix><n><suffix>", appended in turn: `"literal" + std::to_string(n)` trips GCC 12's false
// -Wrestrict at -O3.
std::string numbered(std::string_view prefix, int n, std::string_view suffix = "") {
  std::string out(prefix);
  out += std::to_string(n);
  out += suffix;
  return out;
}

void make_home(const fs::path& home) {
  for (int i = 0; i < kCodex; ++i) {
    write_session(
        home / ".codex/sessions/2025" / std::to_string(i % 12) / numbered("rollout-", i, ".jsonl"),
        numbered(R"({"type":"session_meta","payload":{"session_id":"s)", i,
                 R"(","cwd":"/work/app"}})"));
  }
  for (int i = 0; i < kClaude; ++i) {
    write_session(
        home / ".claude/projects" / numbered("-work-app", i % 20) / numbered("c", i, ".jsonl"),
        numbered(R"({"aiTitle":"Session )", i, R"("})"));
  }
  for (int i = 0; i < kCursor; ++i) {
    write_session(home / ".cursor/projects" / numbered("p", i % 10) / "agent-transcripts" /
                      numbered("t", i, ".jsonl"),
                  numbered(R"({"role":"user","message":{"content":"<user_query>task )", i,
                           R"(</user_query>"}})"));
  }
}

double time_find(const fs::path& home, std::size_t& lines) {
  return zelk::bench::time_command_lines("find '" + home.string() + "' -name '*.jsonl'", lines);
}

// The head of every session file: what a listing must read at least.
double time_find_head(const fs::path& home, std::size_t& lines) {
  return zelk::bench::time_command_lines(
      "find '" + home.string() + "' -name '*.jsonl' -print0 | xargs -0 head -n 30", lines);
}

}  // namespace

int main() {
  zelk::testing::TempFolder home;
  make_home(home.path());
  zelk::testing::HostProcess host(
      zelk::bench::host_options_in(home.path(), {{"ZELK_LOG", "warn"}}));
  const zelk::testing::Json args = {{"scope", "all"}, {"limit", 100}};

  std::size_t rows = 0;
  std::size_t find_lines = 0;
  std::size_t head_lines = 0;
  std::vector<double> list_ms;
  std::vector<double> find_ms;
  std::vector<double> head_ms;
  // Each run's own ratios: the load of a shared machine moves the sides of a run alike.
  std::vector<double> find_ratio;
  std::vector<double> head_ratio;
  for (int run = 0; run <= kRuns; ++run) {  // run 0 warms the page cache and both programs
    const auto start = Clock::now();
    const auto result = zelk::bench::must(host, "agent_external_sessions_list", args);
    const double ms = ms_since(start);
    rows = result["sessions"].size();
    const double find = time_find(home.path(), find_lines);
    const double head = time_find_head(home.path(), head_lines);
    if (run == 0) continue;
    list_ms.push_back(ms);
    find_ms.push_back(find);
    head_ms.push_back(head);
    find_ratio.push_back(ms / find);
    head_ratio.push_back(ms / head);
  }
  zelk::bench::stop(host);

  const double list = median(list_ms);
  const double find = median(find_ms);
  const double head = median(head_ms);
  std::printf("external_sessions_list_2k_rows %zu\n", rows);
  std::printf("find_jsonl_2k_lines %zu\n", find_lines);
  std::printf("external_sessions_list_2k_ms %.1f\n", list);
  std::printf("find_jsonl_2k_ms %.1f\n", find);
  std::printf("find_head_jsonl_2k_lines %zu\n", head_lines);
  std::printf("find_head_jsonl_2k_ms %.1f\n", head);
  zelk::bench::print_ratio("external_sessions_list_vs_find_ratio", median(find_ratio),
                           {"host", list}, {"find", find});
  zelk::bench::print_ratio("external_sessions_list_vs_find_head_ratio", median(head_ratio),
                           {"host", list}, {"find|head", head});
  return 0;
}

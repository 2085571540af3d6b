// git_status through the whole program on a repository with 20,000 changed files, beside a
// plain "git status --porcelain=v1" of the same repository in the same run. The host makes
// several git runs one after another per report, so the figure to watch is the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/bench_host.h"
#include "support/command_run.h"
#include "support/git_repo.h"
#include "support/host_process.h"
#include "support/median.h"
#include "support/stopwatch.h"
#include "support/temp_folder.h"
#include "support/ratio_line.h"

namespace fs = std::filesystem;

using zelk::bench::Clock;
using zelk::bench::median;
using zelk::bench::ms_since;
using zelk::bench::write_numbered_files;

namespace {

constexpr int kFiles = 20000;
constexpr int kRounds = 7;

}  // namespace

int main() {
  zelk::testing::TempFolder root;
  const fs::path repo = root.path() / "repo";
  fs::create_directories(repo);
  write_numbered_files(repo, kFiles, "f", "first ");
  if (!zelk::bench::init_and_commit_all(repo)) {
    return 1;
  }
  write_numbered_files(repo, kFiles, "f", "second ");

  std::vector<double> plain;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    auto out = zelk::testing::run_command({"git", "status", "--porcelain=v1"}, repo);
    plain.push_back(ms_since(start));
    if (out.exit_code != 0) return 1;
  }

  zelk::testing::HostProcess host(zelk::bench::host_options_in(root.path()));
  const nlohmann::json args = {{"project_path", repo.string()}};
  std::vector<double> through_host;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    auto response = host.call("git_status", args, std::chrono::minutes(2));
    through_host.push_back(ms_since(start));
    if (response.value("ok", false) != true || response["result"]["unstaged"].size() != kFiles) {
      std::fprintf(stderr, "unexpected answer\n");
      return 1;
    }
  }
  zelk::bench::stop(host);

  const double plain_ms = median(plain);
  const double host_ms = median(through_host);
  std::printf("git_status_20k_changed_plain_ms %.1f\n", plain_ms);
  std::printf("git_status_20k_changed_host_ms %.1f\n", host_ms);
  zelk::bench::print_ratio("git_status_20k_changed_host_to_plain_ratio", {"host", host_ms}, {"git", plain_ms});
  return 0;
}

// task_checkpoint_create through the whole program on a repository with 5,000 modified and
// 5,000 untracked files, beside the git commands a checkpoint is made of (status, add -A,
// stash create, stash store) run directly in the same run. The host also copies the index
// so the user's staged changes stay as they are; the figure to watch is the ratio.
#include <chrono>
#include <cstdio>
#include <filesystem>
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
using zelk::bench::git;
using zelk::bench::median;
using zelk::bench::ms_since;
using zelk::bench::write_numbered_files;

namespace {

constexpr int kModified = 5000;
constexpr int kUntracked = 5000;
constexpr int kRounds = 5;

// The checkpoint's git runs by hand; the index is put back afterwards, outside the timing.
bool plain_checkpoint(const fs::path& repo, int round) {
  if (!git(repo, {"status", "--porcelain=v1"}) || !git(repo, {"add", "-A"})) return false;
  auto stash = zelk::testing::run_command({"git", "stash", "create"}, repo);
  if (stash.exit_code != 0 || stash.out.empty()) return false;
  stash.out.pop_back();
  return git(repo, {"stash", "store", "-m", "plain-" + std::to_string(round), stash.out});
}

}  // namespace

int main() {
  zelk::testing::TempFolder root;
  const fs::path repo = root.path() / "repo";
  fs::create_directories(repo);
  write_numbered_files(repo, kModified, "m", "first ");
  if (!zelk::bench::init_and_commit_all(repo)) return 1;
  write_numbered_files(repo, kModified, "m", "second ");
  write_numbered_files(repo, kUntracked, "u", "untracked ");
  if (!git(repo, {"config", "user.name", "bench"}) ||
      !git(repo, {"config", "user.email", "bench@example.com"})) {
    return 1;
  }

  std::vector<double> plain;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    const bool done = plain_checkpoint(repo, i);
    plain.push_back(ms_since(start));
    if (!done || !git(repo, {"reset", "-q"})) return 1;
  }

  zelk::testing::HostProcess host(zelk::bench::host_options_in(root.path()));
  const nlohmann::json args = {{"root", repo.string()}};
  std::vector<double> through_host;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    const auto checkpoint = zelk::bench::must(host, "task_checkpoint_create", args);
    through_host.push_back(ms_since(start));
    if (!checkpoint.is_object() ||
        !checkpoint["label"].get<std::string>().starts_with("zelk-checkpoint:")) {
      std::fprintf(stderr, "unexpected answer %s\n", checkpoint.dump().c_str());
      return 1;
    }
  }
  zelk::bench::stop(host);

  const double plain_ms = median(plain);
  const double host_ms = median(through_host);
  std::printf("task_checkpoint_10k_dirty_plain_ms %.1f\n", plain_ms);
  std::printf("task_checkpoint_10k_dirty_host_ms %.1f\n", host_ms);
  zelk::bench::print_ratio("task_checkpoint_10k_dirty_host_to_plain_ratio", {"host", host_ms}, {"git", plain_ms});
  return 0;
}

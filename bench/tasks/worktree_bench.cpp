// task_create with a worktree through the whole program on a repository of 20,000 files,
// beside `git worktree add -b <branch> <folder> HEAD` run directly on the same repository in
// the same run. The host also checks the folder, records the task and saves it; the figure
// to watch is the ratio.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/bench_host.h"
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

namespace {

constexpr int kFiles = 20000;
constexpr int kRounds = 5;

}  // namespace

int main() {
  zelk::testing::TempFolder root;
  const fs::path repo = root.path() / "repo";
  fs::create_directories(repo);
  zelk::bench::write_numbered_files(repo, kFiles, "f", "content ");
  if (!zelk::bench::init_and_commit_all(repo)) return 1;

  std::vector<double> plain;
  for (int i = 0; i < kRounds; ++i) {
    const std::string name = "plain-" + std::to_string(i);
    const fs::path folder = root.path() / "plain" / name;
    const auto start = Clock::now();
    const bool added =
        git(repo, {"worktree", "add", "-q", "-b", "bench/" + name, folder.string(), "HEAD"});
    plain.push_back(ms_since(start));
    if (!added) return 1;
  }

  zelk::testing::HostProcess host(zelk::bench::host_options_in(root.path()));
  // A task's root must lie inside a workspace.
  zelk::bench::must(host, "workspace_create", {{"name", "bench"}, {"projectPath", repo.string()}});
  const nlohmann::json args = {{"primary_root", repo.string()}, {"title", "bench"}};
  std::vector<double> through_host;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    const auto task = zelk::bench::must(host, "task_create", args);
    through_host.push_back(ms_since(start));
    if (!task.is_object() || task["environment"] != "worktree") {
      std::fprintf(stderr, "unexpected answer %s\n", task.dump().c_str());
      return 1;
    }
  }
  zelk::bench::stop(host);

  const double plain_ms = median(plain);
  const double host_ms = median(through_host);
  std::printf("task_create_worktree_20k_plain_ms %.1f\n", plain_ms);
  std::printf("task_create_worktree_20k_host_ms %.1f\n", host_ms);
  zelk::bench::print_ratio("task_create_worktree_20k_host_to_plain_ratio", {"host", host_ms}, {"git", plain_ms});
  return 0;
}

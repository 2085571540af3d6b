// The workspace context of a repository with 10,000 files (some changed, some new) beside a
// shell script running the same four git commands in the same folder, in the same run. The
// context adds a tree sample, a language probe and the SSH hosts to those runs, so the
// figure to watch is the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "prompt/workspace_context.h"
#include "support/command_run.h"
#include "support/git_repo.h"
#include "support/median.h"
#include "support/temp_folder.h"
#include "support/ratio_line.h"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

using zelk::bench::median;
using zelk::bench::write_numbered_files;

namespace {

constexpr int kFiles = 10000;
constexpr int kRounds = 9;

}  // namespace

int main() {
  zelk::testing::TempFolder root;
  const fs::path repo = root.path() / "repo";
  fs::create_directories(repo);
  write_numbered_files(repo, kFiles, "f", "f");
  std::ofstream(repo / "Cargo.toml") << "[package]\n";
  if (!zelk::bench::init_and_commit_all(repo)) {
    return 1;
  }
  write_numbered_files(repo, 100, "f", "f");      // 100 changed
  write_numbered_files(repo, 100, "new", "new");  // 100 untracked

  const fs::path script = root.path() / "four_gits.sh";
  std::ofstream(script) << "#!/bin/sh\ncd \"$1\" || exit 1\n"
                        << "a=$(git rev-parse --abbrev-ref HEAD 2>&1)\n"
                        << "b=$(git status --porcelain -b 2>&1)\n"
                        << "c=$(git ls-files --modified --others --exclude-standard 2>&1)\n"
                        << "d=$(git log --oneline --max-count 20 2>&1)\n";
  fs::permissions(script, fs::perms::owner_all);

  const auto builder = zelk::prompt::make_workspace_context_builder(repo.string());
  std::vector<double> plain, context;
  std::size_t text_bytes = 0;
  for (int i = 0; i < kRounds; ++i) {
    auto start = Clock::now();
    auto out = zelk::testing::run_command({script.string(), repo.string()}, root.path());
    plain.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (out.exit_code != 0) return 1;

    start = Clock::now();
    const auto text = zelk::prompt::build_workspace_context(builder);
    context.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (text.find("Git branch: main") == std::string::npos) {
      std::fprintf(stderr, "unexpected context:\n%s\n", text.c_str());
      return 1;
    }
    text_bytes = text.size();
  }

  const double plain_ms = median(plain);
  const double context_ms = median(context);
  std::printf("workspace_context_10k_files_script_ms %.1f\n", plain_ms);
  std::printf("workspace_context_10k_files_context_ms %.1f\n", context_ms);
  zelk::bench::print_ratio("workspace_context_10k_files_context_to_script_ratio", {"context", context_ms}, {"script", plain_ms});
  std::printf("workspace_context_10k_files_text_bytes %zu\n", text_bytes);
  return 0;
}

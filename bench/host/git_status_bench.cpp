// git_status through the whole program on a repository with 10,000 changed files, beside a
// plain "git status --porcelain=v1" of the same repository in the same run. The host makes
// several git runs one after another per report, so the figure to watch is the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/command_run.h"
#include "support/host_process.h"
#include "support/temp_folder.h"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 10000;
constexpr int kRounds = 7;

bool git(const fs::path& repo, std::vector<std::string> args) {
  args.insert(args.begin(), "git");
  auto result = zelk::testing::run_command(args, repo);
  if (result.exit_code != 0) std::fprintf(stderr, "git failed: %s\n", result.err.c_str());
  return result.exit_code == 0;
}

void write_files(const fs::path& repo, const char* content) {
  for (int i = 0; i < kFiles; ++i) {
    // Appended piece by piece: GCC 12 at -O3 misreads "d" + std::to_string(n) (-Wrestrict).
    std::string dir_name = "d";
    dir_name += std::to_string(i / 500);
    std::string file_name = "f";
    file_name += std::to_string(i);
    file_name += ".txt";
    const auto dir = repo / dir_name;
    fs::create_directories(dir);
    std::ofstream(dir / file_name) << content << i << "\n";
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  zelk::testing::TempFolder root;
  const fs::path repo = root.path() / "repo";
  fs::create_directories(repo);
  write_files(repo, "first ");
  if (!git(repo, {"init", "-q", "-b", "main"}) || !git(repo, {"add", "-A"}) ||
      !git(repo, {"-c", "user.name=bench", "-c", "user.email=bench@example.com", "commit", "-q",
                  "-m", "base"})) {
    return 1;
  }
  write_files(repo, "second ");

  std::vector<double> plain;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    auto out = zelk::testing::run_command({"git", "status", "--porcelain=v1"}, repo);
    plain.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (out.exit_code != 0) return 1;
  }

  zelk::testing::HostOptions options;
  options.binary = ZELK_HOST_BINARY;
  zelk::testing::HostProcess host(options);
  const nlohmann::json args = {{"project_path", repo.string()}};
  std::vector<double> through_host;
  for (int i = 0; i < kRounds; ++i) {
    const auto start = Clock::now();
    auto response = host.call("git_status", args, std::chrono::minutes(2));
    through_host.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (response.value("ok", false) != true || response["result"]["unstaged"].size() != kFiles) {
      std::fprintf(stderr, "unexpected answer\n");
      return 1;
    }
  }
  host.close_stdin();
  host.wait_exit(std::chrono::minutes(1));

  const double plain_ms = median(plain);
  const double host_ms = median(through_host);
  std::printf("git_status_10k_changed_plain_ms %.1f\n", plain_ms);
  std::printf("git_status_10k_changed_host_ms %.1f\n", host_ms);
  std::printf("git_status_10k_changed_host_to_plain_ratio %.2f\n", host_ms / plain_ms);
  return 0;
}

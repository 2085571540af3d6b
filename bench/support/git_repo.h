#pragma once
// Large git repositories for the benchmarks that time git work through the host.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/command_run.h"

namespace zelk::bench {

// Runs git in `repo`; a failure is printed and answered false.
inline bool git(const std::filesystem::path& repo, std::vector<std::string> args) {
  args.insert(args.begin(), "git");
  auto result = zelk::testing::run_command(args, repo);
  if (result.exit_code != 0) std::fprintf(stderr, "git failed: %s\n", result.err.c_str());
  return result.exit_code == 0;
}

// `count` files <prefix><i>.txt spread over folders of 500, each holding "<content><i>".
inline void write_numbered_files(const std::filesystem::path& repo, int count,
                                 const std::string& prefix, const std::string& content) {
  for (int i = 0; i < count; ++i) {
    // Appended piece by piece: GCC 12 at -O3 misreads "d" + std::to_string(n) (-Wrestrict).
    std::string dir_name = "d";
    dir_name += std::to_string(i / 500);
    std::string file_name = prefix;
    file_name += std::to_string(i);
    file_name += ".txt";
    const auto dir = repo / dir_name;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / file_name) << content << i << "\n";
  }
}

// Makes `repo` a repository on "main" whose one commit holds everything in it.
inline bool init_and_commit_all(const std::filesystem::path& repo) {
  return git(repo, {"init", "-q", "-b", "main"}) && git(repo, {"add", "-A"}) &&
         git(repo, {"-c", "user.name=bench", "-c", "user.email=bench@example.com", "commit", "-q",
                    "-m", "base"});
}

}  // namespace zelk::bench

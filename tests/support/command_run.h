#pragma once
// Runs a program to completion for a test fixture (git to build repositories, say), with
// standard input from /dev/null and both outputs captured.
#include <filesystem>
#include <string>
#include <vector>

namespace zelk::testing {

struct CommandResult {
  int exit_code = -1;  // -1 when it could not run or ended by a signal
  std::string out;
  std::string err;
};

CommandResult run_command(const std::vector<std::string>& argv, const std::filesystem::path& cwd);

}  // namespace zelk::testing

#pragma once
// git for the worktree commands: through the process runner with their own limits (two
// minutes, 4 MiB of output, 512 KiB of errors), and a direct blocking run for when the
// runner cannot start or wait for the child, and for the worktree clean.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "services/path_policy.h"

namespace zelk::tasks {

using services::CheckedRoot;

inline constexpr std::uint64_t kTaskGitStdoutCap = 4ull * 1024 * 1024;
inline constexpr std::uint64_t kTaskGitStderrCap = 512ull * 1024;

// git's standard output (untrimmed) on exit 0; otherwise "git timed out", "git failed:
// <trimmed stderr, or trimmed stdout when stderr is empty>", or, when neither the runner
// nor the direct run could start git, "<runner error>; sync spawn: <system text>".
std::expected<std::string, std::string> run_task_git(const CheckedRoot& folder,
                                                     const std::vector<std::string>& args);

// A direct run without time-out or output cap, waited for on the calling thread.
struct DirectGitRun {
  std::optional<int> exit_code;  // none when a signal ended it
  std::string out;               // invalid UTF-8 replaced
  std::string err;
};
// The finished run, or the system's text of why it could not be started or waited for.
std::expected<DirectGitRun, std::string> run_git_directly(const CheckedRoot& folder,
                                                          const std::vector<std::string>& args);

}  // namespace zelk::tasks

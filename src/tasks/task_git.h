#pragma once
// git for the worktree commands, through the one git runner with their own limits (two
// minutes, 4 MiB of output, 512 KiB of errors).
#include <cstdint>
#include <expected>
#include <string>

#include "services/git_runner.h"
#include "services/path_policy.h"

namespace zelk::tasks {

using services::CheckedRoot;
using services::git_reads;
using services::git_user_acts;

inline constexpr std::uint64_t kTaskGitStdoutCap = 4ull * 1024 * 1024;
inline constexpr std::uint64_t kTaskGitStderrCap = 512ull * 1024;

// git's standard output (untrimmed) on exit 0; otherwise "git timed out", "git failed:
// <trimmed stderr, or trimmed stdout when stderr is empty>", or the runner's own error
// ("spawn git: <system text>", a refusal of git's view). A run is started once, whatever
// its outcome: a commit or a worktree add that failed to be waited for is never repeated.
std::expected<std::string, std::string> run_task_git(const CheckedRoot& folder,
                                                     const services::GitCommand& command);

}  // namespace zelk::tasks

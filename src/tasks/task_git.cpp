/*
 * Runs one git command for the worktree code and folds the ways it can go wrong into a single
 * error text, so a caller only tells output from failure.
 */
#include "tasks/task_git.h"

#include <chrono>

#include "text/utf8.h"

namespace zelk::tasks {
namespace {

constexpr auto kTaskGitTimeout = std::chrono::seconds(120);

std::string failed_text(std::string_view err, std::string_view out) {
  std::string_view message = text::trim_whitespace(err);
  if (message.empty()) message = text::trim_whitespace(out);
  return "git failed: " + std::string(message);
}

}  // namespace

std::expected<std::string, std::string> run_task_git(const CheckedRoot& folder,
                                                     const services::GitCommand& command) {
  services::GitRunLimits limits;
  limits.timeout = kTaskGitTimeout;
  limits.stdout_limit = kTaskGitStdoutCap;
  limits.stderr_limit = kTaskGitStderrCap;
  auto run = services::run_git(folder, command, limits);
  if (!run) return std::unexpected(std::move(run.error()));
  // Asked before the exit code, so a run that was cut off is reported as timed out whatever code
  // it ended with.
  if (run->timed_out) return std::unexpected("git timed out");
  if (run->exit_code != 0) return std::unexpected(failed_text(run->stderr, run->stdout));
  return std::move(run->stdout);
}

}  // namespace zelk::tasks

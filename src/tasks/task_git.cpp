#include "tasks/task_git.h"

#include <chrono>
#include <limits>

#include "platform/git_child.h"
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

std::expected<DirectGitRun, std::string> run_git_directly(const CheckedRoot& folder,
                                                          const std::vector<std::string>& args) {
  platform::ChildSpec spec;
  spec.program = "git";
  spec.args = args;
  spec.cwd = folder.path();
  constexpr auto kAll = std::numeric_limits<std::uint64_t>::max();
  auto run =
      platform::run_git_child(spec, {kAll, kAll}, std::chrono::steady_clock::time_point::max());
  if (!run) return std::unexpected(run.error().message);
  return DirectGitRun{run->exit_code, text::decode_utf8_lossy(run->out),
                      text::decode_utf8_lossy(run->err)};
}

std::expected<std::string, std::string> run_task_git(const CheckedRoot& folder,
                                                     const std::vector<std::string>& args) {
  platform::ProcessRequest request;
  request.program = "git";
  request.args = args;
  request.cwd = folder.path();
  request.timeout = kTaskGitTimeout;
  request.stdout_limit = kTaskGitStdoutCap;
  request.stderr_limit = kTaskGitStderrCap;
  auto run = platform::run_git_process(request);
  if (run) {
    if (run->timed_out) return std::unexpected("git timed out");
    if (run->exit_code != 0) return std::unexpected(failed_text(run->stderr, run->stdout));
    return std::move(run->stdout);
  }
  // The runner could not start or wait for git: one plain blocking run keeps the texts.
  auto direct = run_git_directly(folder, args);
  if (!direct) return std::unexpected(run.error() + "; sync spawn: " + direct.error());
  if (direct->exit_code != 0) return std::unexpected("git failed: " + direct->err);
  return std::move(direct->out);
}

}  // namespace zelk::tasks

/*
 * Turns a request into a checked project folder and runs git or gh there. Callers first get a
 * CheckedRoot from resolve_project_path and then pass it to a run method. git goes through
 * services::run_git with limits built from the options, gh straight to the process runner. Both
 * plain runs have their result read by one shared function, while the raw run leaves the time-out
 * and exit code to its caller.
 */
#include "git/service.h"

#include <nlohmann/json.hpp>

#include "core/service.h"
#include "core/workspace_ops.h"
#include "json/args.h"
#include "text/utf8.h"

namespace zelk::git {
namespace {

using protocol::Error;

// The words a failed run reports: "<program> timed out", "<program> failed: <message>".
struct ProgramWords {
  std::string timed_out;
  std::string failed;
};

// The runner reports failures as text, so the kind of error is chosen by recognising that text.
Error run_error(std::string text) {
  // A refusal of git's view is the folder's fault, not a missing program.
  if (services::is_git_refusal(text)) return Error(std::move(text));
  return Error::unavailable(std::move(text));
}

// Tests the result in a fixed order: a run that gave no output at all, then a time-out, then the
// exit code. A timed-out run is thus reported as such whatever its exit code says.
Result<std::string> outcome(std::expected<platform::ProcessOutput, std::string> run,
                            const ProgramWords& words) {
  if (!run) return std::unexpected(run_error(std::move(run.error())));
  if (run->timed_out) return std::unexpected(Error(protocol::ErrorKind::TimedOut, words.timed_out));
  if (run->exit_code == 0) return std::move(run->stdout);
  // Some refusals (nothing to commit) go to standard output with standard error empty.
  auto message = text::trim_whitespace(run->stderr);
  if (message.empty()) message = text::trim_whitespace(run->stdout);
  // With exit code 1, an empty standard error and "nothing to commit" on standard output, git's
  // error reads "git failed: nothing to commit".
  return std::unexpected(Error(words.failed + std::string(message)));
}

// Time-out and output cap come from the caller, so that a push can wait longer than other runs;
// the cap on standard error is the same for all git runs.
services::GitRunLimits git_limits(const GitOptions& options, std::chrono::nanoseconds timeout,
                                  std::uint64_t stdout_cap) {
  services::GitRunLimits limits;
  limits.program = options.git_program;
  limits.timeout = timeout;
  limits.stdout_limit = stdout_cap;
  limits.stderr_limit = kErrorCap;
  limits.on_started = options.on_started;
  return limits;
}


}  // namespace

GitService::GitService(std::shared_ptr<core::CoreService> core, GitOptions options)
    : core_(std::move(core)), options_(std::move(options)) {}

Result<CheckedRoot> GitService::resolve_project_path(const nlohmann::json& args) {
  auto folder = project_path_text(args);
  if (!folder) return std::unexpected(folder.error());
  auto checked = core_->services().path_policy().check_root(*folder);
  if (!checked) return std::unexpected(Error(std::move(checked.error())));
  return std::move(*checked);
}

Result<std::string> GitService::project_path_text(const nlohmann::json& args) {
  if (auto given = zelk::json::arg_string_any(args, {"project_path", "projectPath", "cwd"})) {
    return *given;
  }
  auto workspaces = core::list_workspaces(*core_);
  if (!workspaces) return std::unexpected(workspaces.error());
  // Points into `workspaces`, so that list has to stay alive and unchanged until the path is
  // copied out.
  const workspace::WorkspaceSummary* chosen = nullptr;
  for (const auto& summary : *workspaces) {
    if (summary.active) {
      chosen = &summary;
      break;
    }
  }
  // The first workspace stands in only when none is active. An active one without a project path
  // stays chosen, and the request then fails instead of landing in another project.
  if (!chosen && !workspaces->empty()) chosen = &workspaces->front();
  if (chosen && chosen->project_path && !chosen->project_path->empty()) {
    return *chosen->project_path;
  }
  return std::unexpected(
      Error::invalid_argument("project_path required (or open a workspace with a project path)"));
}

Result<std::string> GitService::run_git(const CheckedRoot& folder, GitCommand command) {
  return outcome(
      services::run_git(folder, command, git_limits(options_, options_.git_timeout, kOutputCap)),
      {"git timed out", "git failed: "});
}

// Callers cannot tell a failure from empty output, so this suits facts a report can do without.
std::string GitService::run_git_optional(const CheckedRoot& folder, GitCommand command) {
  auto out = run_git(folder, std::move(command));
  return out ? std::move(*out) : std::string();
}

Result<std::string> GitService::run_gh(const CheckedRoot& folder, std::vector<std::string> args) {
  platform::ProcessRequest request;
  request.program = options_.gh_program;
  request.args = std::move(args);
  request.cwd = folder.path();
  request.timeout = options_.gh_timeout;
  request.stdout_limit = kOutputCap;
  request.stderr_limit = kErrorCap;
  request.on_started = options_.on_started;
  // Keeps a git started by gh from asking for credentials on a terminal, where the wait for a
  // reply could use up the time-out.
  request.env = {{"GIT_TERMINAL_PROMPT", "0"}};
  request.ends_with_host = true;
  return outcome(platform::run_process(request), {"gh timed out", "gh failed: "});
}

std::expected<platform::ProcessOutput, protocol::Error> GitService::run_git_raw(
    const CheckedRoot& folder, GitCommand command, std::chrono::nanoseconds timeout,
    std::uint64_t stdout_cap) {
  // A time-out or a non-zero exit still counts as a value here; only a run that yields no output
  // record becomes an error.
  auto run = services::run_git(folder, command, git_limits(options_, timeout, stdout_cap));
  if (!run) return std::unexpected(run_error(std::move(run.error())));
  return std::move(*run);
}

}  // namespace zelk::git

/*
 * Runs git, or another named program, with wide limits and hands back the whole finished run. Both
 * entry points share the same caps and time-out and strip the runner's prefix from errors; they
 * differ in how the folder is given, as plain text or already checked.
 */
#include "tasks/task_programs.h"

#include <chrono>


namespace zelk::tasks {
namespace {

// Long enough for a status or stash of a very large tree; a hung program still ends.
constexpr auto kTaskProgramTimeout = std::chrono::minutes(10);
// Sixteen times the output cap of run_task_git, and eight times its error cap.
constexpr std::uint64_t kTaskStdoutCap = 64ull * 1024 * 1024;
constexpr std::uint64_t kTaskStderrCap = 4ull * 1024 * 1024;

// The runner says "spawn <program>: <text>" or "wait <program>: <text>".
std::string system_text_of(const std::string& error, const std::string& program) {
  // The prefix must match in full, program name included: "spawn git: No such file or directory"
  // loses its first eleven characters for "git", while any other text comes back whole.
  for (const std::string stage : {"spawn ", "wait "}) {
    const std::string prefix = stage + program + ": ";
    if (error.starts_with(prefix)) return error.substr(prefix.size());
  }
  return error;
}

platform::ProcessRequest request_for(const TaskProgramRun& run) {
  platform::ProcessRequest request;
  request.program = run.program;
  request.args = run.args;
  request.cwd = run.folder;
  request.timeout = kTaskProgramTimeout;
  request.stdout_limit = kTaskStdoutCap;
  request.stderr_limit = kTaskStderrCap;
  request.env = run.env;
  request.ends_with_host = true;
  return request;
}

}  // namespace

std::expected<platform::ProcessOutput, std::string> run_task_program(const TaskProgramRun& run) {
  auto output = platform::run_process(request_for(run));
  if (!output) return std::unexpected(system_text_of(output.error(), run.program));
  return output;
}

// Unlike run_task_git, a non-zero exit code or a timed-out run is no error here, so callers must
// look at both.
std::expected<platform::ProcessOutput, std::string> run_task_git_program(
    const services::CheckedRoot& folder, const services::GitCommand& command,
    const std::vector<platform::EnvChange>& env) {
  services::GitRunLimits limits;
  limits.timeout = kTaskProgramTimeout;
  limits.stdout_limit = kTaskStdoutCap;
  limits.stderr_limit = kTaskStderrCap;
  limits.env = env;
  auto output = services::run_git(folder, command, limits);
  if (!output) return std::unexpected(system_text_of(output.error(), limits.program));
  return output;
}

}  // namespace zelk::tasks

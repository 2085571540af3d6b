#pragma once
// git and gh for the task code, through the process runner. The task runs wait for their
// program to end like a plain child would: the time-out only guards against a program that
// never returns, and the caps are far above any output these runs read.
#include <expected>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/process_runner.h"
#include "services/git_runner.h"
#include "services/path_policy.h"

namespace zelk::tasks {

struct TaskProgramRun {
  std::string program;
  std::string folder;
  std::vector<std::string> args;
  std::vector<platform::EnvChange> env{};
};

// The finished run (any exit code), or the system's own text of why it could not start or
// be waited for ("No such file or directory"), without the runner's "spawn git: " prefix.
std::expected<platform::ProcessOutput, std::string> run_task_program(const TaskProgramRun& run);

// The same for git, in a checked folder, through the one git runner; a refusal of git's view
// of the folder comes back as it is.
std::expected<platform::ProcessOutput, std::string> run_task_git_program(
    const services::CheckedRoot& folder, const services::GitCommand& command,
    const std::vector<platform::EnvChange>& env = {});

}  // namespace zelk::tasks

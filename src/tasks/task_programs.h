#pragma once
// git and gh for the task code, through the process runner. The task runs wait for their
// program to end like a plain child would: the time-out only guards against a program that
// never returns, and the caps are far above any output these runs read.
#include <expected>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/process_runner.h"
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

// The same for git, in a checked folder.
std::expected<platform::ProcessOutput, std::string> run_task_git_program(
    const services::CheckedRoot& folder, const std::vector<std::string>& args,
    const std::vector<platform::EnvChange>& env = {});

}  // namespace zelk::tasks

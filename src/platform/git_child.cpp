#include "platform/git_child.h"

namespace zelk::platform {
namespace {

// Set last, so no change a caller passes can undo it; git refuses the other global pathspec
// modes beside the literal one, so any the host inherited are dropped.
void read_pathspecs_literally(std::vector<EnvChange>& env) {
  for (const char* other : {"GIT_GLOB_PATHSPECS", "GIT_NOGLOB_PATHSPECS", "GIT_ICASE_PATHSPECS"}) {
    env.emplace_back(other, std::nullopt);
  }
  env.emplace_back("GIT_LITERAL_PATHSPECS", "1");
}

}  // namespace

std::expected<ProcessOutput, std::string> run_git_process(ProcessRequest request) {
  read_pathspecs_literally(request.env);
  return run_process(request);
}

std::expected<ChildRun, ChildError> run_git_child(ChildSpec spec, const CaptureLimits& limits,
                                                  std::chrono::steady_clock::time_point deadline,
                                                  const runtime::CancellationToken* cancel) {
  read_pathspecs_literally(spec.env);
  return run_child(spec, limits, deadline, cancel);
}

}  // namespace zelk::platform

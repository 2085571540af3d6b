#pragma once
// Prompt git runs in tests: every folder counts as checked, as the workspace roots would
// admit the test's own folder.
#include <string>

#include "prompt/git_runs.h"
#include "prompt/workspace_context.h"
#include "services/git_runner.h"

namespace zelk::prompt {

inline PromptRootCheck any_root() {
  return [](const std::string& root) { return services::root_checked_by_caller(root); };
}

inline WorkspaceContextBuilder checked_builder(std::string root) {
  auto builder = make_workspace_context_builder(std::move(root));
  builder.git.check_root = any_root();
  return builder;
}

}  // namespace zelk::prompt

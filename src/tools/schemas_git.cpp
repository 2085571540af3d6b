// The git tools that take arguments, and the readiness inspection. The other git tools, the
// context, semantic, lint and pull-request tools have no schema of their own.
#include "tools/schema_builder.h"
#include "tools/schema_families.h"

namespace zelk::tools::families {

std::optional<ToolSchema> git_tools(ToolName tool) {
  using enum Need;
  switch (tool) {
    case ToolName::GitDiff:
      return schema_of({{"staged", kBoolean, Optional, "Show staged changes only"}});
    case ToolName::GitStage:
    case ToolName::GitUnstage:
      return schema_of({{"paths", kString, Required, "Path or pathspec to stage/unstage"}});
    case ToolName::GitCommit:
      return schema_of({{"message", kString, Required, "Commit message"}});
    case ToolName::GitPush:
    case ToolName::GitPull:
      return schema_of({
          {"remote", kString, Optional, "Optional remote name"},
          {"branch", kString, Optional, "Optional branch name"},
      });
    case ToolName::Inspect:
      return schema_of({{"focus", kString, Optional,
                         "Optional focus: plan | git | mesh | permissions | all (default all)"}});
    default:
      return std::nullopt;
  }
}

}  // namespace zelk::tools::families

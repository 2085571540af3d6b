#pragma once
// The one place an approved agent tool call is carried out: the file, search, glob, git and
// diff tools run here, the workspace list comes from the host's lister, and every other
// tool answers its marker envelope without doing any work.
#include <nlohmann/json_fwd.hpp>

#include "tools/builtin_call.h"
#include "tools/names.h"

namespace zelk::tools {

// Returns when the tool has finished or its envelope is built; never throws for bad input.
ToolOutcome run_builtin_tool(ToolName tool, const nlohmann::json& args,
                             const BuiltinContext& context);

}  // namespace zelk::tools

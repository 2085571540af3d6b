#pragma once
// The agent's git tools, one short git command each in the workspace root, and the apply of
// a unified diff with backups. git runs through the process runner with a time-out and no
// way to prompt; names that come from the model never reach git where it reads options.
#include <nlohmann/json_fwd.hpp>

#include "tools/builtin_call.h"

namespace zelk::tools {

ToolOutcome git_diff_tool(const nlohmann::json& args, const BuiltinContext& context);
ToolOutcome git_stage_tool(const nlohmann::json& args, const BuiltinContext& context);
ToolOutcome git_unstage_tool(const nlohmann::json& args, const BuiltinContext& context);
ToolOutcome git_commit_tool(const nlohmann::json& args, const BuiltinContext& context);
ToolOutcome git_push_tool(const nlohmann::json& args, const BuiltinContext& context);
ToolOutcome git_pull_tool(const nlohmann::json& args, const BuiltinContext& context);
ToolOutcome git_status_tool(const nlohmann::json& args, const BuiltinContext& context);
ToolOutcome git_log_tool(const nlohmann::json& args, const BuiltinContext& context);
ToolOutcome git_branch_list_tool(const nlohmann::json& args, const BuiltinContext& context);
ToolOutcome git_branch_create_tool(const nlohmann::json& args, const BuiltinContext& context);
ToolOutcome git_branch_switch_tool(const nlohmann::json& args, const BuiltinContext& context);
ToolOutcome git_merge_tool(const nlohmann::json& args, const BuiltinContext& context);
ToolOutcome apply_diff_tool(const nlohmann::json& args, const BuiltinContext& context);

}  // namespace zelk::tools

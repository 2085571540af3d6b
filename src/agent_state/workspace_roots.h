#pragma once
// The workspace folder a request or a conversation works in, and terminals picked by title.
// Only require_workspace_root fails; the others give none and leave the default to callers.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "conversation/records.h"
#include "protocol/error.h"
#include "workspace/summary.h"

namespace zelk::core {
class CoreService;
}

namespace zelk::agent_state {

// The project path of the first active workspace; none when no workspace is active, it has
// no project path or the workspaces cannot be listed.
std::optional<std::string> active_workspace_root(core::CoreService& core);

// `given` as it is; else the active workspace's project path; else the first project path
// of any workspace.
std::optional<std::string> workspace_root_or_open(core::CoreService& core,
                                                  std::optional<std::string> given);

// workspace_root_or_open of `workspace_root`/`workspaceRoot`.
std::optional<std::string> workspace_root_from_args(core::CoreService& core,
                                                    const nlohmann::json& args);

// `workspace`, `workspace_root`, `workspaceRoot` or `project_path` checked against the path
// policy; else the active workspace's existing project folder, checked the same way.
protocol::Result<std::string> require_workspace_root(core::CoreService& core,
                                                     const nlohmann::json& args);

// The project path of the conversation's workspace (matched by handle), else the active
// workspace's.
std::optional<std::string> resolve_conversation_workspace_root(
    core::CoreService& core, const conversation::Conversation& conversation);

// With a filter: every terminal whose title (ASCII case-folded) contains the filter or is
// contained in it; a terminal without a title always matches. Without: the one running
// terminal, or nothing when there are none or several.
std::vector<std::string> list_terminals_matching(core::CoreService& core,
                                                 const std::optional<std::string>& filter);

bool any_workspace_active(const std::vector<workspace::WorkspaceSummary>& workspaces);

}  // namespace zelk::agent_state

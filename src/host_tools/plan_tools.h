#pragma once
// The plan and goal host tools of a conversation: goal status reports, the plan linked to
// the goal, the plan synchronisation policy, and the plans of command-line agent peers.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/session_memory.h"
#include "host_tools/reply.h"

namespace zelk::core {
class CoreService;
}
namespace zelk::agent_state {
class AgentHostState;
}

namespace zelk::host_tools {

bool is_plan_sync_tool(std::string_view name);

HostToolReply handle_plan_sync_tool(const std::string& conversation_id, std::string_view name,
                                    const nlohmann::json& args, core::CoreService& core,
                                    agent_state::AgentHostState& state,
                                    const std::optional<std::string>& workspace_root);

nlohmann::json peer_plan_row(const conversation::PeerPlanSlot& slot,
                             const std::optional<std::string>& active_id);

}  // namespace zelk::host_tools

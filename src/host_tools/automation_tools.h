#pragma once
// The host tools that report on work outside the agent's own turn: the workspace's
// automations and the daemon's spool and health, the conversation's task and its goal.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "host_tools/reply.h"

namespace zelk::core {
class CoreService;
}
namespace zelk::agent_state {
class AgentHostState;
}
namespace zelk::tasks {
struct TaskRegistry;
}

namespace zelk::host_tools {

HostToolReply list_automations(const std::optional<std::string>& root);
HostToolReply list_automation_runs();
// The daemon's heartbeat, spool backlog and registered workspaces; never fails.
std::string audit_automation_inbox();
HostToolReply task_timeline(tasks::TaskRegistry* registry,
                            const std::optional<std::string>& conversation_id);
HostToolReply verify_goal(core::CoreService& core, agent_state::AgentHostState& state,
                          const std::optional<std::string>& conversation_id);

}  // namespace zelk::host_tools

#pragma once
// The plan tools' envelope applied to the conversation's session plan: enter, update, exit,
// execute, cancel or complete, with the conversation mode following, the update time set and
// the conversation saved (which mirrors the plan into the workspace's plan file).
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace zelk::core {
class CoreService;
}
namespace zelk::agent_state {
class AgentHostState;
}

namespace zelk::turn {

// `envelope` is a parsed plan envelope whose marker is true. Answers what the plan made of
// it, which the turn drops: the refusal of a transition the plan's state does not allow
// ("exit_plan_mode requires Draft status, got None", "unknown plan step id: s9", a completion
// gate's refusal), or "Conversation not found: <id>" for a conversation neither in the table
// nor in the store. A refused transition changes nothing but the update time, and the
// conversation is still saved; an unknown conversation is neither created nor saved.
std::expected<void, std::string> apply_plan_lifecycle(core::CoreService& core,
                                                      agent_state::AgentHostState& state,
                                                      const nlohmann::json& envelope,
                                                      const std::string& conversation_id);

}  // namespace zelk::turn

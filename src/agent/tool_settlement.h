#pragma once
// Where the outcome of a settled tool call goes besides the runner: a tool message in its
// conversation (and the conversation's save). Approvals, denials and ask-user answers share
// it; the paused loop's side is agent_state::settle_paused_call.
#include <string>

#include "agent/context.h"

namespace zelk::agent {

// Appends the tool message to the loaded conversation (nothing when it is not loaded), then
// saves it; a failed save is ignored, the message stays in memory.
void record_tool_message(AgentContext& ctx, const std::string& conversation_id,
                         const std::string& tool_call_id, const std::string& tool_name,
                         const std::string& content);

}  // namespace zelk::agent

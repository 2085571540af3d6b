#pragma once
// Settling one waiting call of a conversation's paused tool loop: what an approval, a denial
// and an answer to a question all do to the loop.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "agent_state/state.h"

namespace zelk::agent_state {

// When the conversation has a paused loop: appends the tool message (role "tool", the call
// id, the tool name, the output) to its request messages and removes every waiting entry
// equal to one of `settled_ids`. Answers how many calls are still waiting (0 without a
// paused loop).
std::size_t settle_paused_call(AgentHostState& state, std::string_view conversation_id,
                               const std::vector<std::string>& settled_ids,
                               const std::string& tool_call_id, const std::string& tool_name,
                               const std::string& output);

// How many calls the conversation's paused loop still waits for (0 without one).
std::size_t paused_loop_remaining(AgentHostState& state, std::string_view conversation_id);

}  // namespace zelk::agent_state

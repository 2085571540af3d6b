#pragma once
// Where the outcome of a settled tool call goes besides the runner: a tool message in its
// conversation and a tool result in the conversation's paused tool loop. Approvals, denials
// and ask-user answers share these steps; each takes one table's lock for one short step.
#include <cstddef>
#include <string>
#include <string_view>

#include "agent/context.h"

namespace zelk::agent {

// Appends the tool message to the loaded conversation (nothing when it is not loaded), then
// saves it; a failed save is ignored, the message stays in memory.
void record_tool_message(AgentContext& ctx, const std::string& conversation_id,
                         const std::string& tool_call_id, const std::string& tool_name,
                         const std::string& content);

// Appends the tool result to the conversation's paused loop and removes from its awaited ids
// every entry equal to `tool_call_id` or `invocation_id` (pass the same id twice when there
// is only one). Answers the number of awaited ids left: 0 without a paused loop.
std::size_t settle_in_paused_loop(AgentContext& ctx, const std::string& conversation_id,
                                  const std::string& tool_call_id, std::string_view invocation_id,
                                  const std::string& tool_name, const std::string& content);

// The awaited ids still open in the conversation's paused loop: 0 without one.
std::size_t open_tool_calls(AgentContext& ctx, const std::string& conversation_id);

}  // namespace zelk::agent

/*
 * Works on the paused tool loop of one conversation, found by id under the table's lock. Settling
 * a call records its output among the request messages and shortens the waiting list.
 */
#include "agent_state/paused_loops.h"

#include <algorithm>

namespace zelk::agent_state {

std::size_t settle_paused_call(AgentHostState& state, std::string_view conversation_id,
                               const std::vector<std::string>& settled_ids,
                               const std::string& tool_call_id, const std::string& tool_name,
                               const std::string& output) {
  auto loops = state.paused_tool_loops.lock();
  auto it = loops->find(conversation_id);
  if (it == loops->end()) return 0;
  PausedToolLoop& loop = it->second;
  loop.request_messages.push_back({"tool", output, tool_call_id, tool_name, std::nullopt});
  // With a, b, a waiting and a settled, both a entries go and 1 is answered; settled ids that
  // match nothing are ignored.
  std::erase_if(loop.waiting_tool_call_ids, [&](const std::string& waiting) {
    return std::ranges::find(settled_ids, waiting) != settled_ids.end();
  });
  return loop.waiting_tool_call_ids.size();
}

std::size_t paused_loop_remaining(AgentHostState& state, std::string_view conversation_id) {
  auto loops = state.paused_tool_loops.lock();
  auto it = loops->find(conversation_id);
  return it == loops->end() ? 0 : it->second.waiting_tool_call_ids.size();
}

}  // namespace zelk::agent_state

/*
 * Counts the waiting tool calls in a list taken once from the runner, so the number reflects that
 * one reading.
 */
#include "agent_state/pending_approvals.h"

#include <algorithm>

namespace zelk::agent_state {

std::size_t count_pending_approvals(const tools::ToolRunner& runner,
                                    std::optional<std::string_view> conversation_id) {
  const auto pending = runner.list_pending_invocations();
  if (!conversation_id || conversation_id->empty()) return pending.size();
  // An id with no waiting calls gives 0.
  return static_cast<std::size_t>(std::count_if(
      pending.begin(), pending.end(),
      [&](const tools::ToolInvocation& call) { return call.conversation_id == *conversation_id; }));
}

}  // namespace zelk::agent_state

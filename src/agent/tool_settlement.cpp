/*
 * Adds a tool's outcome to its conversation in memory under the table lock, then saves that
 * conversation once the lock is released.
 */
#include "agent/tool_settlement.h"

#include "agent_state/conversation_access.h"
#include "provider/messages.h"
#include "text/uuid.h"

namespace zelk::agent {

void record_tool_message(AgentContext& ctx, const std::string& conversation_id,
                         const std::string& tool_call_id, const std::string& tool_name,
                         const std::string& content) {
  {
    // The lock ends with this block because persist_conversation locks the same table again to
    // take its snapshot.
    auto table = ctx.state->conversations.lock();
    if (auto it = table->find(conversation_id); it != table->end()) {
      conversation::push_conversation_message(
          it->second, provider::new_tool_message(text::Uuid::new_v4().to_string(), tool_call_id,
                                                 tool_name, content));
    }
  }
  (void)agent_state::persist_conversation(*ctx.core, *ctx.state, conversation_id);
}

}  // namespace zelk::agent

#include "agent/tool_settlement.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "agent_state/conversation_access.h"
#include "provider/messages.h"
#include "provider/request.h"
#include "text/uuid.h"

namespace zelk::agent {

void record_tool_message(AgentContext& ctx, const std::string& conversation_id,
                         const std::string& tool_call_id, const std::string& tool_name,
                         const std::string& content) {
  {
    auto table = ctx.state->conversations.lock();
    if (auto it = table->find(conversation_id); it != table->end()) {
      conversation::push_conversation_message(
          it->second, provider::new_tool_message(text::Uuid::new_v4().to_string(), tool_call_id,
                                                 tool_name, content));
    }
  }
  (void)agent_state::persist_conversation(*ctx.core, *ctx.state, conversation_id);
}

std::size_t settle_in_paused_loop(AgentContext& ctx, const std::string& conversation_id,
                                  const std::string& tool_call_id, std::string_view invocation_id,
                                  const std::string& tool_name, const std::string& content) {
  provider::ChatRequestMessage message;
  message.role = "tool";
  message.content = content;
  message.tool_call_id = tool_call_id;
  message.name = tool_name;
  auto loops = ctx.state->paused_tool_loops.lock();
  auto it = loops->find(conversation_id);
  if (it == loops->end()) return 0;
  auto& loop = it->second;
  loop.resume_messages.push_back(provider::write_chat_request_message(message));
  std::erase_if(loop.awaited_ids, [&](const std::string& awaited) {
    return awaited == tool_call_id || awaited == invocation_id;
  });
  return loop.awaited_ids.size();
}

std::size_t open_tool_calls(AgentContext& ctx, const std::string& conversation_id) {
  auto loops = ctx.state->paused_tool_loops.lock();
  auto it = loops->find(conversation_id);
  return it == loops->end() ? 0 : it->second.awaited_ids.size();
}

}  // namespace zelk::agent

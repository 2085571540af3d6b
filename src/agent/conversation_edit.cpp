/*
 * Supplies the steps shared by commands that change a conversation: get its id, change the table's
 * entry, then save and answer. edit_conversation touches memory alone, so save_and_view has to
 * follow for the change to reach the store. The table's lock is released between the two.
 */
#include "agent/conversation_edit.h"

#include <nlohmann/json.hpp>

#include "agent_state/conversation_access.h"

namespace zelk::agent {

using protocol::Error;

protocol::Result<std::string> require_conversation_id(const nlohmann::json& args) {
  auto id = agent_state::conversation_id_arg(args);
  if (!id) return std::unexpected(Error::invalid_argument("conversation_id required"));
  return std::move(*id);
}

protocol::Result<void> edit_conversation(AgentContext& ctx, const std::string& id,
                                         const ConversationChange& change) {
  auto table = ctx.state->conversations.lock();
  auto it = table->find(id);
  if (it == table->end()) return std::unexpected(Error::not_found("Conversation not found: " + id));
  conversation::Conversation draft = it->second;
  if (auto changed = change(draft); !changed) return std::unexpected(changed.error());
  // The iterator from find is still good here because the lock has been held since the lookup.
  it->second = std::move(draft);
  return {};
}

protocol::Answer save_and_view(AgentContext& ctx, const nlohmann::json& args,
                               const std::string& id) {
  if (auto saved = agent_state::persist_conversation(*ctx.core, *ctx.state, id); !saved) {
    return std::unexpected(saved.error());
  }
  return agent_state::fetch_conversation(args, *ctx.core, *ctx.state);
}

}  // namespace zelk::agent

/*
 * Builds the JSON object for one conversation from its record, handing messages and session memory
 * to their own writers, and separately maps free text to a mode. Both functions work only on their
 * arguments and keep no state.
 */
#include "agent_state/conversation_view.h"

#include <nlohmann/json.hpp>

#include "conversation/rows.h"
#include "conversation/session_memory.h"
#include "json/optional_value.h"
#include "text/ascii.h"

namespace zelk::agent_state {
namespace {}  // namespace

nlohmann::json conversation_to_json(const conversation::Conversation& c) {
  // The keys for model, provider and workspace_id are written even when the record holds no value
  // for them.
  return nlohmann::json{
      {"created_at", c.created_at},
      {"id", c.id},
      {"messages", conversation::messages_to_json(c.messages)},
      {"mode", text::ascii_lower(conversation::write_conversation_mode(c.mode))},
      {"model", zelk::json::from_optional(c.model)},
      {"provider", zelk::json::from_optional(c.provider)},
      {"session_memory", conversation::write_session_memory(c.session_memory)},
      {"title", c.title},
      {"updated_at", c.updated_at},
      {"workspace_id", zelk::json::from_optional(c.workspace_id)},
  };
}

conversation::ConversationMode parse_conversation_mode(std::optional<std::string_view> text) {
  using conversation::ConversationMode;
  if (!text || text->empty()) return ConversationMode::Agent;
  // Only case is folded, nothing is trimmed: "PLAN" gives Plan, while " plan" matches no name and
  // ends as Agent.
  const std::string lowered = text::ascii_lower(*text);
  if (lowered == "chat") return ConversationMode::Chat;
  if (lowered == "plan") return ConversationMode::Plan;
  if (lowered == "exec" || lowered == "execute") return ConversationMode::Execute;
  return ConversationMode::Agent;
}

}  // namespace zelk::agent_state

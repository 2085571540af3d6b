#pragma once
// The conversation as the front end and the agent tools see it, and the mode a text names.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "conversation/records.h"

namespace zelk::agent_state {

// Sorted keys: created_at, id, messages, mode (lower case), model, provider,
// session_memory, title, updated_at, workspace_id.
nlohmann::json conversation_to_json(const conversation::Conversation& conversation);

// "chat", "plan", "exec"/"execute" in any ASCII case name their modes; anything else, and
// no text at all, is Agent.
conversation::ConversationMode parse_conversation_mode(std::optional<std::string_view> text);

}  // namespace zelk::agent_state

#pragma once
// One change to a conversation of the table, as the plan, scout and mission commands make
// it: the change works on a copy taken under the table's lock and takes the entry's place
// only when it succeeds, so a refused change leaves nothing half-done behind.
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "agent/context.h"
#include "conversation/records.h"
#include "protocol/answer.h"

namespace zelk::agent {

using ConversationChange = std::function<protocol::Result<void>(conversation::Conversation&)>;

// The conversation id of the request, or "conversation_id required".
protocol::Result<std::string> require_conversation_id(const nlohmann::json& args);

// "Conversation not found: <id>" when the table does not hold the id, else the change's own
// error. The table stays locked for the whole change.
protocol::Result<void> edit_conversation(AgentContext& ctx, const std::string& id,
                                         const ConversationChange& change);

// Saves the table's copy of the conversation, then answers its view for `args`.
protocol::Answer save_and_view(AgentContext& ctx, const nlohmann::json& args,
                               const std::string& id);

}  // namespace zelk::agent

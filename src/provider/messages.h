#pragma once
// Stored conversation messages of a turn, and the request messages sent back to the provider:
// an assistant reply with its tool calls, and a conversation's history.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/records.h"
#include "provider/request.h"

namespace zelk::provider {

// Stamped with the current time; no tool call id, no tool name.
conversation::Message new_message(std::string id, conversation::Role role, std::string content);
conversation::Message new_tool_message(std::string id, std::string tool_call_id,
                                       std::string tool_name, std::string content);

// "user", "assistant", "system" or "tool": the display text, not the stored form.
std::string_view role_as_str(conversation::Role role);

// {"function": {"arguments", "name"}, "id", "type"}; an empty call type goes as "function".
// The arguments stay the text the model wrote, unparsed.
nlohmann::json tool_call_to_request_value(const ToolCall& call);

// The reply as the next request carries it; "tool_calls" only when there is a call.
ChatRequestMessage build_assistant_message(std::optional<std::string> content,
                                           const std::vector<ToolCall>& calls);

// One request message per stored message, in order. Stored assistant messages keep no
// tool calls, so a stored tool result may answer a call the request does not hold; the
// request builders send such a result as assistant text (answer_orphan_tool_results).
std::vector<ChatRequestMessage> history_to_request_messages(
    const std::vector<conversation::Message>& messages);

}  // namespace zelk::provider

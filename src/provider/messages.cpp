/*
 * Builds stored conversation messages and turns them, or a fresh assistant reply, into request
 * messages. Stored messages get their timestamp on creation, and tool results add a call id and a
 * name on top of that. Conversion back for the provider copies text and role, while the calls of a
 * new reply are encoded as JSON values first. The functions share no state.
 */
#include "provider/messages.h"

#include <array>
#include <nlohmann/json.hpp>

namespace zelk::provider {

using conversation::Message;
using conversation::Role;
using nlohmann::json;

Message new_message(std::string id, Role role, std::string content) {
  Message m;
  m.id = std::move(id);
  m.role = role;
  m.content = std::move(content);
  m.timestamp = conversation::now_rfc3339();
  return m;
}

Message new_tool_message(std::string id, std::string tool_call_id, std::string tool_name,
                         std::string content) {
  Message m = new_message(std::move(id), Role::Tool, std::move(content));
  m.tool_call_id = std::move(tool_call_id);
  m.tool_name = std::move(tool_name);
  return m;
}

std::string_view role_as_str(Role role) {
  static constexpr std::array<std::string_view, 4> kTexts = {"user", "assistant", "system", "tool"};
  // A role's numeric value is its position in the array, so the two orders must stay in step; a
  // value past 3 makes at() throw std::out_of_range.
  return kTexts.at(static_cast<std::size_t>(role));
}

json tool_call_to_request_value(const ToolCall& call) {
  return json{{"id", call.id},
              {"type", call.call_type.empty() ? std::string("function") : call.call_type},
              {"function", {{"name", call.name}, {"arguments", call.arguments}}}};
}

ChatRequestMessage build_assistant_message(std::optional<std::string> content,
                                           const std::vector<ToolCall>& calls) {
  ChatRequestMessage m;
  m.role = "assistant";
  m.content = std::move(content);
  // With no calls the member stays unset, since a set but empty list would be written into the
  // request body as an empty "tool_calls" array.
  if (!calls.empty()) {
    std::vector<json> values;
    values.reserve(calls.size());
    for (const auto& c : calls) values.push_back(tool_call_to_request_value(c));
    m.tool_calls = std::move(values);
  }
  return m;
}

std::vector<ChatRequestMessage> history_to_request_messages(const std::vector<Message>& messages) {
  std::vector<ChatRequestMessage> out;
  out.reserve(messages.size());
  for (const auto& m : messages) {
    ChatRequestMessage r;
    r.content = m.content;
    if (m.role == Role::Tool && m.tool_call_id && m.tool_name) {
      r.role = "tool";
      r.tool_call_id = m.tool_call_id;
      r.name = m.tool_name;
    } else {
      // A tool result that lost its call id or name can only go as assistant text.
      r.role = m.role == Role::Tool ? "assistant" : std::string(role_as_str(m.role));
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace zelk::provider

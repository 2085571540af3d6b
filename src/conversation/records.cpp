/*
 * Converts messages and conversations between their structs and JSON, and creates and extends
 * conversations in memory. Reading goes from the conversation down through its messages and
 * session memory, and the first level to report an error fails the whole read. Writing has two
 * routes, a JSON tree and a direct text writer, which must list the same members. The role and
 * mode name tables serve reading and both ways of writing, so the spellings cannot drift apart.
 */
#include "conversation/records.h"

#include <array>
#include <nlohmann/json.hpp>

#include "conversation/record_json.h"
#include "json/compact_writer.h"
#include "json/optional_value.h"
#include "json/record_reader.h"
#include "text/rfc3339.h"

namespace zelk::conversation {
namespace {

using nlohmann::json;
using Reader = zelk::json::RecordReader;

// Position is meaning: reading casts the matched index to Role and writing indexes by the enum
// value, so "Tool" at index 3 must stay the fourth enumerator. Reordering one side alone would
// silently change the role of stored messages. The mode table below follows the same rule.
constexpr std::array<std::string_view, 4> kRoleTexts = {"User", "Assistant", "System", "Tool"};
constexpr std::array<std::string_view, 4> kModeTexts = {"Chat", "Agent", "Plan", "Execute"};

}  // namespace

std::optional<std::string> read_role_value(const json& value, Role& out) {
  return detail::read_enum(value, kRoleTexts, out);
}

std::optional<std::string> conversation_mode_from_value(const json& value, ConversationMode& out) {
  return detail::read_enum(value, kModeTexts, out);
}

// at() throws std::out_of_range for a value outside the four enumerators, so a bad cast never
// yields a made-up name.
std::string write_role(Role role) {
  return std::string(kRoleTexts.at(static_cast<std::size_t>(role)));
}

std::string write_conversation_mode(ConversationMode mode) {
  return std::string(kModeTexts.at(static_cast<std::size_t>(mode)));
}

std::expected<Message, std::string> message_from_value(const json& value) {
  Message m;
  Reader r(value, "struct Message",
           {"id", "role", "content", "timestamp", "tool_call_id", "tool_name"});
  r.text("id", m.id);
  r.custom("role", [&](const json& v) { return read_role_value(v, m.role); });
  r.text("content", m.content);
  r.text("timestamp", m.timestamp);
  r.opt_text("tool_call_id", m.tool_call_id);
  r.opt_text("tool_name", m.tool_name);
  // The reads above do not report errors themselves; finish() does, so m must not be returned or
  // used before this check.
  if (auto error = r.finish()) return std::unexpected(std::move(*error));
  return m;
}

std::expected<Conversation, std::string> conversation_from_value(const json& value) {
  Conversation c;
  Reader r(value, "struct Conversation",
           {"id", "title", "messages", "created_at", "updated_at", "workspace_id", "mode", "model",
            "provider", "session_memory"});
  r.text("id", c.id);
  r.text("title", c.title);
  // One unreadable message fails the whole conversation instead of being dropped, and c.messages
  // is assigned only once the full list has been read.
  r.custom("messages", detail::record_list(message_from_value, c.messages));
  r.text("created_at", c.created_at);
  r.text("updated_at", c.updated_at);
  r.opt_text("workspace_id", c.workspace_id);
  r.custom("mode", [&](const json& v) { return conversation_mode_from_value(v, c.mode); });
  r.opt_text("model", c.model);
  r.opt_text("provider", c.provider);
  // Absent: the default session memory, the value a new conversation starts with.
  r.custom("session_memory", detail::record_value(session_memory_from_value, c.session_memory),
           [] {});
  if (auto error = r.finish()) return std::unexpected(std::move(*error));
  return c;
}

// Both optional members are written even when unset, as null, so each message object has the same
// six keys.
json write_message(const Message& m) {
  return json{{"id", m.id},
              {"role", write_role(m.role)},
              {"content", m.content},
              {"timestamp", m.timestamp},
              {"tool_call_id", zelk::json::from_optional(m.tool_call_id)},
              {"tool_name", zelk::json::from_optional(m.tool_name)}};
}

// The order of assignment does not matter here, since nlohmann::json keeps object keys sorted. A
// member added here must also be added to write_conversation_text, or the two forms stop matching.
json write_conversation(const Conversation& c) {
  json messages = json::array();
  for (const auto& m : c.messages) messages.push_back(write_message(m));
  json out = json::object();
  out["id"] = c.id;
  out["title"] = c.title;
  out["messages"] = std::move(messages);
  out["created_at"] = c.created_at;
  out["updated_at"] = c.updated_at;
  out["workspace_id"] = zelk::json::from_optional(c.workspace_id);
  out["mode"] = write_conversation_mode(c.mode);
  out["model"] = zelk::json::from_optional(c.model);
  out["provider"] = zelk::json::from_optional(c.provider);
  out["session_memory"] = write_session_memory(c.session_memory);
  return out;
}

// Members in the byte order of their names, as the tree keeps them.
std::string write_conversation_text(const Conversation& c) {
  // An estimate to save reallocations, not a limit. Two messages with 1000 bytes of content and
  // 36-byte ids reserve 512 + 2 * (1000 + 36 + 128) = 2840 bytes. Escapes and the session memory
  // are not counted, and the string grows if they need more.
  std::size_t size = 512;
  for (const auto& m : c.messages) size += m.content.size() + m.id.size() + 128;
  std::string out;
  out.reserve(size);
  zelk::json::CompactWriter w(out);
  // Nothing sorts the keys on this route: they come out in the order of the calls, so a new member
  // has to be placed at its sorted position.
  w.begin_object();
  w.key("created_at").string(c.created_at);
  w.key("id").string(c.id);
  w.key("messages").begin_array();
  for (const auto& m : c.messages) {
    w.begin_object();
    w.key("content").string(m.content);
    w.key("id").string(m.id);
    w.key("role").string(kRoleTexts.at(static_cast<std::size_t>(m.role)));
    w.key("timestamp").string(m.timestamp);
    w.key("tool_call_id").string_or_null(m.tool_call_id);
    w.key("tool_name").string_or_null(m.tool_name);
    w.end_object();
  }
  w.end_array();
  // "mode" goes before "model" because a name that is a prefix of another sorts first.
  w.key("mode").string(kModeTexts.at(static_cast<std::size_t>(c.mode)));
  w.key("model").string_or_null(c.model);
  w.key("provider").string_or_null(c.provider);
  // The key is left open for the next call, which must write exactly one value, the session memory
  // object.
  w.key("session_memory");
  write_session_memory(w, c.session_memory);
  w.key("title").string(c.title);
  w.key("updated_at").string(c.updated_at);
  w.key("workspace_id").string_or_null(c.workspace_id);
  w.end_object();
  return out;
}

std::string now_rfc3339() {
  return text::format_rfc3339(text::now_utc(), text::FractionDigits::Auto,
                              text::UtcSuffix::PlusZero);
}

Conversation new_conversation(std::string id, std::string title) {
  Conversation c;
  c.id = std::move(id);
  c.title = std::move(title);
  c.created_at = now_rfc3339();
  c.updated_at = c.created_at;
  return c;
}

// The message's own id and timestamp are stored as given; only the conversation's time is taken
// from the clock. Appending keeps the list oldest first.
void push_conversation_message(Conversation& conversation, Message message) {
  conversation.updated_at = now_rfc3339();
  conversation.messages.push_back(std::move(message));
}

}  // namespace zelk::conversation

#pragma once
// One agent chat and its messages, with the JSON form stored as a conversation's body.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "conversation/session_memory.h"

namespace zelk::conversation {

enum class Role { User, Assistant, System, Tool };
enum class ConversationMode { Chat, Agent, Plan, Execute };

struct Message {
  std::string id;
  Role role = Role::User;
  std::string content;
  std::string timestamp;
  std::optional<std::string> tool_call_id;
  std::optional<std::string> tool_name;

  bool operator==(const Message&) const = default;
};

struct Conversation {
  std::string id;
  std::string title;
  std::vector<Message> messages;  // oldest first
  std::string created_at;
  std::string updated_at;
  // The workspace folder the turn engine resolved for the conversation, never a handle;
  // lookups also match a workspace by its project path.
  std::optional<std::string> workspace_id;
  ConversationMode mode = ConversationMode::Chat;
  std::optional<std::string> model;
  std::optional<std::string> provider;
  SessionMemory session_memory;

  bool operator==(const Conversation&) const = default;
};

std::optional<std::string> read_role_value(const nlohmann::json& value, Role& out);
std::optional<std::string> conversation_mode_from_value(const nlohmann::json& value,
                                                        ConversationMode& out);
std::string write_role(Role role);
std::string write_conversation_mode(ConversationMode mode);

std::expected<Message, std::string> message_from_value(const nlohmann::json& value);
std::expected<Conversation, std::string> conversation_from_value(const nlohmann::json& value);
nlohmann::json write_message(const Message& message);
nlohmann::json write_conversation(const Conversation& conversation);
// The compact text of write_conversation's value, byte for byte, written without the tree:
// what a save stores as the body.
std::string write_conversation_text(const Conversation& conversation);

// The current UTC time: +00:00 and 0, 3, 6 or 9 fraction digits, the fewest that hold it.
std::string now_rfc3339();

// A conversation in Chat mode with no messages, both times one clock reading.
Conversation new_conversation(std::string id, std::string title);
// Appends the message and sets `updated_at` to the clock.
void push_conversation_message(Conversation& conversation, Message message);

}  // namespace zelk::conversation

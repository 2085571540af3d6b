#pragma once
// Agent conversations, one row each, the whole conversation in `body`, and the tool-event
// table beside them. Every operation runs on a connection its caller has locked
// (lock_store_connection) and creates its tables first when they are missing.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.h"
#include "store/sqlite.h"

namespace zelk::conversation {

struct ConversationRow {
  std::string id;
  std::string title;
  std::optional<std::string> workspace_id;
  std::string mode = "Chat";  // "Chat", "Agent", "Plan" or "Execute"
  std::optional<std::string> model;
  std::optional<std::string> provider;
  std::string created_at;
  std::string updated_at;
  nlohmann::json body;  // null when the stored text is not JSON
};

struct ToolEventRow {
  std::string id;
  std::string conversation_id;
  std::string tool_name;
  std::optional<std::string> invocation_id;
  bool success = false;
  std::string summary;
  std::string created_at;
};

store::Result<std::optional<ConversationRow>> get_conversation(store::Connection& conn,
                                                               std::string_view id);
// At most `limit` rows (a negative limit means all), most recently updated first. One
// unreadable row fails the whole list.
store::Result<std::vector<ConversationRow>> list_conversations(store::Connection& conn,
                                                               std::int64_t limit);
// Inserts or updates; an update keeps the first `created_at`.
store::Result<void> upsert_conversation(store::Connection& conn, const ConversationRow& row);
// The same with the stored text of the body given; `row.body` is not read.
store::Result<void> upsert_conversation(store::Connection& conn, const ConversationRow& row,
                                        std::string_view body_text);
// True when a conversation row was deleted; its tool events go with it.
store::Result<bool> delete_conversation(store::Connection& conn, std::string_view id);
// The number of conversation rows deleted; every tool event goes too.
store::Result<std::uint32_t> delete_all_conversations(store::Connection& conn);
// At most `limit` tool events of the conversation, newest first.
store::Result<std::vector<ToolEventRow>> list_tool_events(store::Connection& conn,
                                                          std::string_view conversation_id,
                                                          std::int64_t limit);

}  // namespace zelk::conversation

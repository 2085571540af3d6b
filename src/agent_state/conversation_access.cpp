#include "agent_state/conversation_access.h"

#include <nlohmann/json.hpp>

#include "agent_state/conversation_view.h"
#include "agent_state/workspace_roots.h"
#include "conversation/conversations.h"
#include "conversation/plan_file.h"
#include "core/service.h"
#include "json/args.h"
#include "store/store.h"

namespace zelk::agent_state {
namespace {

using protocol::Error;

Error store_error(const store::PersistenceError& error) {
  return Error(error.to_string());
}

// The row's own columns and the body's messages, for a body that is no conversation.
nlohmann::json reduced_view(const conversation::ConversationRow& row) {
  nlohmann::json messages = nlohmann::json::array();
  if (row.body.is_object()) {
    if (auto it = row.body.find("messages"); it != row.body.end()) messages = *it;
  }
  return nlohmann::json{{"created_at", row.created_at},
                        {"id", row.id},
                        {"messages", std::move(messages)},
                        {"mode", row.mode},
                        {"title", row.title},
                        {"updated_at", row.updated_at}};
}

// What a save takes from the table: the row's own columns and the body's text, written from
// the entry while the table is locked (no copy of the messages), and the session memory the
// plan file mirrors.
struct SaveSnapshot {
  conversation::ConversationRow row;  // body left null: the text below is stored
  std::string body_text;
  conversation::Conversation head;  // the conversation without its messages
};

SaveSnapshot snapshot_of(const conversation::Conversation& c) {
  SaveSnapshot out;
  out.body_text = conversation::write_conversation_text(c);
  out.head.id = c.id;
  out.head.title = c.title;
  out.head.created_at = c.created_at;
  out.head.updated_at = c.updated_at;
  out.head.workspace_id = c.workspace_id;
  out.head.mode = c.mode;
  out.head.model = c.model;
  out.head.provider = c.provider;
  out.head.session_memory = c.session_memory;
  auto& row = out.row;
  row.id = c.id;
  row.title = c.title;
  row.workspace_id = c.workspace_id;
  row.mode = conversation::write_conversation_mode(c.mode);
  row.model = c.model;
  row.provider = c.provider;
  row.created_at = c.created_at;
  row.updated_at = c.updated_at;
  return out;
}

protocol::Result<std::optional<conversation::ConversationRow>> read_row(AgentHostState& state,
                                                                        store::PersistenceStore& db,
                                                                        std::string_view id) {
  store::Result<std::optional<conversation::ConversationRow>> row;
  {
    auto conn = store::lock_store_connection(db);
    row = conversation::get_conversation(*conn, id);
  }
  if (!row) return std::unexpected(store_error(row.error()));
  if (state.after_store_read_for_tests) state.after_store_read_for_tests(id);
  return std::move(*row);
}

// Takes `conversation` in unless an entry for the id appeared while the table was unlocked:
// that one is newer (a turn may already have added to it) and stays.
void take_in(AgentHostState& state, std::string_view id, conversation::Conversation conversation,
             nlohmann::json* view = nullptr) {
  auto table = state.conversations.lock();
  auto it = table->try_emplace(std::string(id), std::move(conversation)).first;
  if (view) *view = conversation_to_json(it->second);
}

}  // namespace

std::optional<std::string> conversation_id_arg(const nlohmann::json& args) {
  return json::arg_string_any(args, {"conversation_id", "conversationId", "id"});
}

protocol::Answer fetch_conversation(const nlohmann::json& args, core::CoreService& core,
                                    AgentHostState& state) {
  auto id = conversation_id_arg(args);
  if (!id) return std::unexpected(Error::invalid_argument("conversation_id required"));
  {
    auto table = state.conversations.lock();
    if (auto it = table->find(*id); it != table->end()) return conversation_to_json(it->second);
  }
  auto db = core.store_handle();
  if (!db) return std::unexpected(Error::unavailable("store not available"));
  auto row = read_row(state, *db, *id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(Error::not_found("Conversation not found: " + *id));
  auto read = conversation::conversation_from_value((*row)->body);
  if (!read) return reduced_view(**row);
  nlohmann::json view;
  take_in(state, *id, std::move(*read), &view);
  return view;
}

protocol::Result<void> persist_conversation(core::CoreService& core, AgentHostState& state,
                                            std::string_view id, SaveSync sync) {
  auto db = core.store_handle();
  if (!db) return {};
  std::unique_lock order(state.conversation_saves, std::try_to_lock);
  if (!order.owns_lock()) {
    if (state.save_waiting_for_tests) state.save_waiting_for_tests(id);
    order.lock();
  }
  std::optional<SaveSnapshot> copy;
  {
    auto table = state.conversations.lock();
    if (auto it = table->find(id); it != table->end()) copy = snapshot_of(it->second);
  }
  if (!copy) return {};
  if (state.after_save_copy_for_tests) state.after_save_copy_for_tests(id);
  // The plan file mirrors the session plan before the row is written; its own failures
  // never fail the save.
  conversation::sync_plan_file(
      [&] { return resolve_conversation_workspace_root(core, copy->head); },
      copy->head.session_memory);
  store::Result<void> written;
  {
    auto conn = store::lock_store_connection(*db);
    written = store::with_sync<void>(*conn, sync, [&] {
      return conversation::upsert_conversation(*conn, copy->row, copy->body_text);
    });
  }
  if (!written) return std::unexpected(store_error(written.error()));
  return {};
}

protocol::Result<bool> load_stored_conversation(core::CoreService& core, AgentHostState& state,
                                                std::string_view id) {
  if (state.conversations.lock()->contains(id)) return true;
  auto db = core.store_handle();
  if (!db) return false;
  auto row = read_row(state, *db, id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return false;
  auto read = conversation::conversation_from_value((*row)->body);
  // A body this version cannot read is still the user's conversation: a fresh one in its
  // place would be saved over it on the next change.
  if (!read) return std::unexpected(Error(read.error()));
  take_in(state, id, std::move(*read));
  return true;
}

protocol::Result<void> load_or_create_conversation(core::CoreService& core, AgentHostState& state,
                                                   std::string_view id) {
  auto loaded = load_stored_conversation(core, state, id);
  if (!loaded) return std::unexpected(loaded.error());
  if (*loaded) return {};
  take_in(state, id, conversation::new_conversation(std::string(id), "New conversation"));
  (void)persist_conversation(core, state, id);
  return {};
}

}  // namespace zelk::agent_state

// agent_chat_history, agent_chat_get, agent_chat_search and agent_chat_clear: the chat
// panel's list of past conversations, read from the store.
#include <nlohmann/json.hpp>

#include "agent/handlers.h"
#include "agent_state/conversation_access.h"
#include "conversation/conversations.h"
#include "core/service.h"
#include "json/args.h"
#include "json/optional_value.h"
#include "store/store.h"
#include "text/ascii.h"

namespace zelk::agent {
namespace {

using protocol::Error;

constexpr std::int64_t kHistoryLimit = 100;
// Passed to list_conversations in place of the history limit. A search can answer no more hits
// than the rows that call returns, however large the request's own limit is.
constexpr std::int64_t kSearchScope = 200;
constexpr std::uint64_t kDefaultSearchLimit = 30;

// Turns a null store handle into an "unavailable" error, so a caller that gets a value may
// dereference it. The value is a shared pointer inside a Result, which is why callers write **db
// to reach the store.
protocol::Result<std::shared_ptr<store::PersistenceStore>> require_store(AgentContext& ctx) {
  auto db = ctx.core->store_handle();
  if (!db) return std::unexpected(Error::unavailable("store not available"));
  return db;
}

// A body that is not an object, or has no "messages" array, counts as 0, so an oddly shaped row is
// still listed rather than failing the whole history.
std::size_t message_count(const nlohmann::json& body) {
  if (!body.is_object()) return 0;
  auto it = body.find("messages");
  return it != body.end() && it->is_array() ? it->size() : 0;
}

// A JSON integer of 0 or more as given; anything else gives the default.
std::uint64_t search_limit(const nlohmann::json& args) {
  if (!args.is_object()) return kDefaultSearchLimit;
  auto it = args.find("limit");
  if (it == args.end()) return kDefaultSearchLimit;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // A signed JSON integer can still hold 0 or more, so its sign is tested before the unsigned
  // read; without the test, -1 would turn into a huge limit. So 5 gives 5 and 0 stays 0, while -1,
  // 5.0 and "5" give 30.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
  return kDefaultSearchLimit;
}

// The query must already be lower case, because just the row's side is lowered here. The title is
// tried first, which spares writing out the body when it matches.
bool row_matches(const conversation::ConversationRow& row, const std::string& query) {
  if (query.empty()) return true;
  if (text::ascii_lower(row.title).find(query) != std::string::npos) return true;
  // The body is searched as its compact JSON text, so key names count as well as values. The
  // replace handler matters because dump throws on invalid UTF-8 by default, and one bad row would
  // then end the search.
  const std::string body = row.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return text::ascii_lower(body).find(query) != std::string::npos;
}

// Clearing everything is asked for only by naming no conversation at all. An id key that is
// there (null and "" included) or arguments of another kind meant one conversation, and
// reading them as "no id" would clear them all.
bool has_unusable_id(const nlohmann::json& args) {
  if (args.is_null()) return false;
  if (!args.is_object()) return true;
  // Each key that is there must hold a non-empty string, so {"conversation_id": "a", "id": ""} is
  // refused although one id is usable. An empty object passes and means clear everything.
  for (const char* key : {"conversation_id", "conversationId", "id"}) {
    auto it = args.find(key);
    if (it == args.end()) continue;
    if (!it->is_string() || it->get_ref<const std::string&>().empty()) return true;
  }
  return false;
}

}  // namespace

protocol::Answer chat_history(const nlohmann::json&, AgentContext& ctx) {
  auto db = require_store(ctx);
  if (!db) return std::unexpected(db.error());
  // Declared after db, so the connection is released before the store handle that it came from.
  auto conn = store::lock_store_connection(**db);
  auto rows = conversation::list_conversations(*conn, kHistoryLimit);
  if (!rows) return std::unexpected(Error(rows.error().to_string()));
  nlohmann::json out = nlohmann::json::array();
  for (const auto& row : *rows) {
    out.push_back({{"id", row.id},
                   {"message_count", message_count(row.body)},
                   {"title", row.title},
                   {"updated_at", row.updated_at},
                   {"workspace_id", zelk::json::from_optional(row.workspace_id)}});
  }
  return out;
}

protocol::Answer chat_get(const nlohmann::json& args, AgentContext& ctx) {
  return agent_state::fetch_conversation(args, *ctx.core, *ctx.state);
}

protocol::Answer chat_search(const nlohmann::json& args, AgentContext& ctx) {
  // Lowered once here, as row_matches expects. With neither key given the query is empty and
  // matches every row, so the answer is the first rows of the list up to the limit.
  const std::string query =
      text::ascii_lower(json::or_default(json::arg_string_any(args, {"query", "q"}), ""));
  const std::uint64_t limit = search_limit(args);
  auto db = require_store(ctx);
  if (!db) return std::unexpected(db.error());
  auto conn = store::lock_store_connection(**db);
  auto rows = conversation::list_conversations(*conn, kSearchScope);
  if (!rows) return std::unexpected(Error(rows.error().to_string()));
  nlohmann::json hits = nlohmann::json::array();
  for (const auto& row : *rows) {
    // Checked before a hit is added, so a limit of 0 answers none.
    if (hits.size() >= limit) break;
    if (!row_matches(row, query)) continue;
    hits.push_back({{"id", row.id},
                    {"snippet", row.title},
                    {"title", row.title},
                    {"updated_at", row.updated_at}});
  }
  return hits;
}

protocol::Answer chat_clear(const nlohmann::json& args, AgentContext& ctx) {
  // The store is required before anything is erased, so a request made without one leaves the
  // conversations in memory untouched.
  auto db = require_store(ctx);
  if (!db) return std::unexpected(db.error());
  // Must come before conversation_id_arg: below, a missing id leads to the branch that clears
  // everything, so an unusable one has to be turned away first.
  if (has_unusable_id(args)) {
    return std::unexpected(Error::invalid_argument("conversation_id required"));
  }
  auto id = agent_state::conversation_id_arg(args);
  if (id) {
    // The table's guard is a temporary that ends with this statement, so the table is not held
    // while the store connection is locked below.
    ctx.state->conversations.lock()->erase(*id);
    agent_state::forget_turn_bindings(*ctx.state, *id);
    auto conn = store::lock_store_connection(**db);
    if (auto deleted = conversation::delete_conversation(*conn, *id); !deleted) {
      return std::unexpected(Error(deleted.error().to_string()));
    }
    return nullptr;
  }
  ctx.state->conversations.lock()->clear();
  // std::nullopt stands in the place of an id here, to go with the cleared table.
  agent_state::forget_turn_bindings(*ctx.state, std::nullopt);
  auto conn = store::lock_store_connection(**db);
  if (auto deleted = conversation::delete_all_conversations(*conn); !deleted) {
    return std::unexpected(Error(deleted.error().to_string()));
  }
  return nullptr;
}

}  // namespace zelk::agent

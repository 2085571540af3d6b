#include "conversation/conversations.h"

#include <limits>

#include "store/json_text.h"
#include "store/sqlite.h"

namespace zelk::conversation {

namespace {

constexpr const char* kTables = R"sql(
CREATE TABLE IF NOT EXISTS agent_conversations (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  workspace_id TEXT,
  mode TEXT NOT NULL DEFAULT 'Chat',
  model TEXT,
  provider TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  body TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_agent_conv_updated ON agent_conversations(updated_at DESC);
CREATE TABLE IF NOT EXISTS agent_tool_events (
  id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL,
  tool_name TEXT NOT NULL,
  invocation_id TEXT,
  success INTEGER NOT NULL DEFAULT 0,
  summary TEXT NOT NULL,
  created_at TEXT NOT NULL,
  FOREIGN KEY(conversation_id) REFERENCES agent_conversations(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_agent_tool_events_conv
  ON agent_tool_events(conversation_id, created_at DESC);
)sql";

constexpr const char* kColumns =
    "SELECT id, title, workspace_id, mode, model, provider, created_at, updated_at, body "
    "FROM agent_conversations ";

store::Result<ConversationRow> read_conversation(const store::Statement& st) {
  store::RowReader r(st);
  ConversationRow row;
  // The body is read first: a non-text body fails the row before anything else.
  std::string body = r.text(8);
  row.id = r.text(0);
  row.title = r.text(1);
  row.workspace_id = r.optional_text(2);
  row.mode = r.text(3);
  row.model = r.optional_text(4);
  row.provider = r.optional_text(5);
  row.created_at = r.text(6);
  row.updated_at = r.text(7);
  if (!r.error) row.body = store::read_json_body(body);
  return r.finish(std::move(row));
}

store::Result<ToolEventRow> read_tool_event(const store::Statement& st) {
  store::RowReader r(st);
  ToolEventRow row;
  row.id = r.text(0);
  row.conversation_id = r.text(1);
  row.tool_name = r.text(2);
  row.invocation_id = r.optional_text(3);
  row.success = r.integer(4) != 0;
  row.summary = r.text(5);
  row.created_at = r.text(6);
  return r.finish(std::move(row));
}

// Makes what is missing of the tables, all in one transaction (one sync of the log instead
// of one per statement). True when anything was made.
store::Result<bool> make_missing_tables(store::Connection& conn) {
  auto st = conn.prepare(
      "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('agent_conversations', "
      "'idx_agent_conv_updated', 'agent_tool_events', 'idx_agent_tool_events_conv')");
  if (!st) return std::unexpected(st.error());
  auto counted = store::query_one(*st, [](const store::Statement& row) { return row.integer(0); });
  if (!counted) return std::unexpected(counted.error());
  if (*counted == 4) return false;
  auto made = store::in_transaction<void>(conn, [&] { return conn.execute_batch(kTables); });
  if (!made) return std::unexpected(made.error());
  return true;
}

// Runs a read as it is: looking for the tables first would cost every read a transaction of
// its own. A read fails where they are missing (a new store, or one whose tables were
// dropped), and is run again once they were made.
template <typename Read>
auto read_with_tables(store::Connection& conn, Read&& read) -> decltype(read()) {
  auto first = read();
  if (first) return first;
  auto made = make_missing_tables(conn);
  if (!made) return std::unexpected(made.error());
  if (!*made) return first;
  return read();
}

// Inside a write's own transaction, so the tables and the write commit together. The
// statements are kept compiled and change nothing where the tables are there.
store::Result<void> create_missing_tables(store::Connection& conn) {
  return conn.execute_batch(kTables);
}

}  // namespace

store::Result<std::optional<ConversationRow>> get_conversation(store::Connection& conn,
                                                               std::string_view id) {
  return read_with_tables(conn, [&]() -> store::Result<std::optional<ConversationRow>> {
    // A turn looks its conversation up before every model request: the text is made once,
    // and the connection keeps the statement compiled.
    static const std::string sql = std::string(kColumns) + "WHERE id = ?1";
    auto st = conn.prepare(sql);
    if (!st) return std::unexpected(st.error());
    return store::query_one(st->bind_unowned(1, id), read_conversation);
  });
}

store::Result<std::vector<ConversationRow>> list_conversations(store::Connection& conn,
                                                               std::int64_t limit) {
  return read_with_tables(conn, [&]() -> store::Result<std::vector<ConversationRow>> {
    auto st = conn.prepare(std::string(kColumns) + "ORDER BY updated_at DESC LIMIT ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, limit);
    return store::collect(*st, read_conversation);
  });
}

// The table batch and the write run as one transaction: one lock and one commit (one sync of
// the log) for the save, instead of a transaction for every statement.
store::Result<void> upsert_conversation(store::Connection& conn, const ConversationRow& row,
                                        std::string_view body_text) {
  return store::in_transaction<void>(conn, [&]() -> store::Result<void> {
    if (auto t = create_missing_tables(conn); !t) return std::unexpected(t.error());
    auto st = conn.prepare(
        "INSERT INTO agent_conversations "
        "(id, title, workspace_id, mode, model, provider, created_at, updated_at, body) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
        "ON CONFLICT(id) DO UPDATE SET "
        "title = excluded.title, workspace_id = excluded.workspace_id, mode = excluded.mode, "
        "model = excluded.model, provider = excluded.provider, "
        "updated_at = excluded.updated_at, body = excluded.body");
    if (!st) return std::unexpected(st.error());
    st->bind(1, row.id).bind(2, row.title).bind(3, row.workspace_id).bind(4, row.mode);
    st->bind(5, row.model).bind(6, row.provider).bind(7, row.created_at).bind(8, row.updated_at);
    // The body is the large part of the row: bound where it lies, it outlives the statement.
    return st->bind_unowned(9, body_text).run();
  });
}

store::Result<void> upsert_conversation(store::Connection& conn, const ConversationRow& row) {
  auto body = store::write_json_body(row.body);
  if (!body) return std::unexpected(body.error());
  return upsert_conversation(conn, row, *body);
}

// Both deletes commit together.
store::Result<bool> delete_conversation(store::Connection& conn, std::string_view id) {
  return store::in_transaction<bool>(conn, [&]() -> store::Result<bool> {
    if (auto t = create_missing_tables(conn); !t) return std::unexpected(t.error());
    auto st = conn.prepare("DELETE FROM agent_conversations WHERE id = ?1");
    if (!st) return std::unexpected(st.error());
    if (auto r = st->bind(1, id).run(); !r) return std::unexpected(r.error());
    const bool deleted = conn.changes() > 0;
    // The cascade already took the events; this sweeps any left under the id regardless.
    if (auto events = conn.prepare("DELETE FROM agent_tool_events WHERE conversation_id = ?1")) {
      (void)events->bind(1, id).run();
    }
    return deleted;
  });
}

store::Result<std::uint32_t> delete_all_conversations(store::Connection& conn) {
  return store::in_transaction<std::uint32_t>(conn, [&]() -> store::Result<std::uint32_t> {
    if (auto t = create_missing_tables(conn); !t) return std::unexpected(t.error());
    auto st = conn.prepare("DELETE FROM agent_conversations");
    if (!st) return std::unexpected(st.error());
    if (auto r = st->run(); !r) return std::unexpected(r.error());
    const std::int64_t deleted = conn.changes();
    if (auto events = conn.prepare("DELETE FROM agent_tool_events")) (void)events->run();
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    return deleted > static_cast<std::int64_t>(kMax) ? kMax : static_cast<std::uint32_t>(deleted);
  });
}

store::Result<std::vector<ToolEventRow>> list_tool_events(store::Connection& conn,
                                                          std::string_view conversation_id,
                                                          std::int64_t limit) {
  return read_with_tables(conn, [&]() -> store::Result<std::vector<ToolEventRow>> {
    auto st = conn.prepare(
        "SELECT id, conversation_id, tool_name, invocation_id, success, summary, created_at "
        "FROM agent_tool_events WHERE conversation_id = ?1 "
        "ORDER BY created_at DESC LIMIT ?2");
    if (!st) return std::unexpected(st.error());
    st->bind(1, conversation_id).bind(2, limit);
    return store::collect(*st, read_tool_event);
  });
}

}  // namespace zelk::conversation

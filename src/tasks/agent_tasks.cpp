/*
 * Keeps agent tasks in one SQLite table. Each public function runs the table script first, so any
 * of them may be the first call on a new database, then prepares and binds its own statement. The
 * reads share one column list and one row reader, which must change together. A failed step
 * returns its error at once.
 */
#include "tasks/agent_tasks.h"

#include "store/json_text.h"

namespace zelk::tasks {

namespace {

// Safe to run before every operation because of IF NOT EXISTS. For the same reason, a column added
// here does not reach a table that already exists.
constexpr const char* kTable = R"sql(
CREATE TABLE IF NOT EXISTS agent_tasks (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  primary_root TEXT NOT NULL,
  body TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_agent_tasks_updated ON agent_tasks(updated_at DESC);
)sql";

// The order is a contract with read_task, which reads by position: id is 0 and body is 3. The
// trailing space lets callers append their clause directly.
constexpr const char* kColumns =
    "SELECT id, title, primary_root, body, created_at, updated_at FROM agent_tasks ";

store::Result<AgentTaskRow> read_task(const store::Statement& st) {
  store::RowReader r(st);
  AgentTaskRow row;
  std::string body = r.text(3);
  row.id = r.text(0);
  row.title = r.text(1);
  row.primary_root = r.text(2);
  row.created_at = r.text(4);
  row.updated_at = r.text(5);
  // Parsing waits until all six columns are read and is skipped when reading one of them failed.
  if (!r.error) row.body = store::read_json_body(body);
  return r.finish(std::move(row));
}

}  // namespace

store::Result<std::vector<AgentTaskRow>> list_agent_tasks(store::Connection& conn,
                                                          std::int64_t limit) {
  if (auto t = conn.execute_batch(kTable); !t) return std::unexpected(t.error());
  // The column is text, so "newest" follows string order; callers must write timestamps in a form
  // whose text sorts by time.
  auto st = conn.prepare(std::string(kColumns) + "ORDER BY updated_at DESC LIMIT ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, limit);
  return store::collect(*st, read_task);
}

store::Result<std::optional<AgentTaskRow>> get_agent_task(store::Connection& conn,
                                                          std::string_view id) {
  if (auto t = conn.execute_batch(kTable); !t) return std::unexpected(t.error());
  auto st = conn.prepare(std::string(kColumns) + "WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  return store::query_one(st->bind(1, id), read_task);
}

store::Result<void> upsert_agent_task(store::Connection& conn, const AgentTaskRow& row) {
  if (auto t = conn.execute_batch(kTable); !t) return std::unexpected(t.error());
  // Serialised before the insert is prepared, so a body that cannot be written leaves the stored
  // row as it was.
  auto body = store::write_json_body(row.body);
  if (!body) return std::unexpected(body.error());
  // One statement covers both cases, with no lookup first: a clash on id turns the insert into an
  // update, where "excluded" is the row just offered. Leaving created_at out of the SET list is
  // what preserves it.
  auto st = conn.prepare(
      "INSERT INTO agent_tasks (id, title, primary_root, body, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
      "ON CONFLICT(id) DO UPDATE SET "
      "title = excluded.title, primary_root = excluded.primary_root, "
      "body = excluded.body, updated_at = excluded.updated_at");
  if (!st) return std::unexpected(st.error());
  st->bind(1, row.id).bind(2, row.title).bind(3, row.primary_root).bind(4, *body);
  return st->bind(5, row.created_at).bind(6, row.updated_at).run();
}

}  // namespace zelk::tasks

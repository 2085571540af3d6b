/*
 * Saves, lists and deletes rows of the sessions table, one SQL statement to a call. Each call
 * keeps the store's connection locked until its result is in hand, and passes a failed prepare or
 * run back as the error.
 */
#include "core/stored_sessions.h"

namespace zelk::core {

namespace {

std::optional<text::Uuid> parse_uuid(const std::string& text) {
  auto parsed = text::Uuid::parse(text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::optional<SessionRow> read_session(const store::Statement& st) {
  store::RowReader r(st);
  SessionRow row;
  row.id = parse_uuid(r.text(0)).value_or(text::Uuid::nil());
  if (auto workspace_id = r.optional_text(1)) row.workspace_id = parse_uuid(*workspace_id);
  row.snapshot_json = r.text(2);
  row.created_at = r.text(3);
  // A failed read is noted in the reader, not returned, so this one check after the last column
  // covers all four.
  if (r.error) return std::nullopt;
  return row;
}

}  // namespace

store::Result<void> save_session_row(store::PersistenceStore& store, const SessionRow& row) {
  auto conn = store.lock();
  auto st = conn->prepare(
      "INSERT OR REPLACE INTO sessions (id, workspace_id, snapshot_json, created_at) "
      "VALUES (?1, ?2, ?3, ?4)");
  if (!st) return std::unexpected(st.error());
  std::optional<std::string> workspace_id;
  if (row.workspace_id) workspace_id = row.workspace_id->to_string();
  st->bind(1, row.id.to_string()).bind(2, workspace_id).bind(3, row.snapshot_json);
  st->bind(4, row.created_at);
  return st->run();
}

store::Result<std::vector<SessionRow>> list_session_rows(store::PersistenceStore& store) {
  auto conn = store.lock();
  // `created_at` is text and sorts as text: "2024-10-01" comes before "2024-09-30" here, which is
  // newest first only while callers write one fixed-width format.
  auto st = conn->prepare(
      "SELECT id, workspace_id, snapshot_json, created_at FROM sessions "
      "ORDER BY created_at DESC");
  if (!st) return std::unexpected(st.error());
  return store::collect(*st, read_session);
}

store::Result<bool> delete_session_row(store::PersistenceStore& store, std::string_view id) {
  auto conn = store.lock();
  auto st = conn->prepare("DELETE FROM sessions WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  if (auto done = st->bind(1, id).run(); !done) return std::unexpected(done.error());
  // Read while the lock is still held, so the count belongs to this delete; no match gives false,
  // not an error.
  return conn->changes() > 0;
}

}  // namespace zelk::core

/*
 * Saves, lists, repairs and deletes workspace rows in the store's SQL database, keeping the
 * previous snapshot text beside each row. The functions outside the anonymous namespace take the
 * store's lock and, where several statements must stand or fall together, open a transaction. The
 * helpers inside it work on the connection they are given and do neither, which lets a save or a
 * delete join a larger transaction. Errors travel up as unexpected values, so a failing step ends
 * the sequence at once.
 */
#include "core/workspace_rows.h"

#include <spdlog/spdlog.h>

#include "core/app_state.h"
#include "runtime/logging.h"
#include "store/json_text.h"
#include "text/rfc3339.h"

namespace zelk::core {

namespace {

// "+00:00" and the fewest fraction digits: every time the store writes sorts as text.
std::string store_now() {
  return text::format_rfc3339(text::now_utc(), text::FractionDigits::Auto,
                              text::UtcSuffix::PlusZero);
}

// The outer result tells whether the query worked, the inner optional whether the row exists;
// save_row_in treats a missing row as a first save.
store::Result<std::optional<std::string>> stored_state(store::Connection& conn,
                                                       const std::string& id) {
  auto st = conn.prepare("SELECT state_json FROM workspaces WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  return store::query_one(st->bind(1, id), store::first_text);
}

store::Result<void> write_last_known_good(store::Connection& conn, const std::string& id,
                                          const std::string& state_json,
                                          const std::string& updated_at) {
  // The slot name is spelled out here and again in load_last_known_good; the two must stay the
  // same or the copy is never found.
  auto st = conn.prepare(
      "INSERT OR REPLACE INTO workspace_snapshots (workspace_id, slot, state_json, updated_at) "
      "VALUES (?1, 'last_known_good', ?2, ?3)");
  if (!st) return std::unexpected(st.error());
  return st->bind(1, id).bind(2, state_json).bind(3, updated_at).run();
}

store::Result<void> write_row(store::Connection& conn, const std::string& id,
                              const WorkspaceRow& row) {
  // REPLACE drops the old row and inserts a new one, so nothing is carried over: the caller must
  // fill in every column, created_at included.
  auto st = conn.prepare(
      "INSERT OR REPLACE INTO workspaces (id, name, project_path, state_json, created_at, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!st) return std::unexpected(st.error());
  st->bind(1, id).bind(2, row.name).bind(3, row.project_path).bind(4, row.state_json);
  return st->bind(5, row.created_at).bind(6, row.updated_at).run();
}

store::Result<void> run_with_id(store::Connection& conn, const char* sql, const std::string& id) {
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(st.error());
  return st->bind(1, id).run();
}

// The reader is checked for an error once, after all six columns were read. Returning none makes
// the listing leave this row out instead of failing as a whole.
std::optional<WorkspaceRow> read_workspace(const store::Statement& st) {
  store::RowReader r(st);
  WorkspaceRow row;
  // A malformed id does not drop the row. Several such rows would all carry the nil UUID, so the
  // id alone does not tell them apart.
  row.id = text::Uuid::parse(r.text(0)).value_or(text::Uuid::nil());
  row.name = r.text(1);
  row.project_path = r.optional_text(2);
  row.state_json = r.text(3);
  row.created_at = r.text(4);
  row.updated_at = r.text(5);
  if (r.error) {
    // Left out so the other workspaces still load; said so, as other unreadable rows are.
    auto id = st.text(0);
    runtime::logger("zelk_core::service")
        ->warn("workspace row is unreadable and was skipped workspace_id={} error={}",
               id ? *id : std::string(), r.error->to_string());
    return std::nullopt;
  }
  return row;
}

store::Result<void> save_row_in(store::Connection& conn, const WorkspaceRow& row) {
  const std::string id = row.id.to_string();
  // Must be read before write_row, which overwrites the text that is to become the last-known-good
  // copy.
  auto previous = stored_state(conn, id);
  if (!previous) return std::unexpected(previous.error());
  // With A stored, saving B puts A in the slot and B in the row; saving C then puts B in the slot.
  // A first save of A puts A in both.
  const std::string& kept = *previous ? **previous : row.state_json;
  // A stored text that is no longer JSON must not push out the last readable copy.
  if (store::is_json_text(kept)) {
    if (auto w = write_last_known_good(conn, id, kept, row.updated_at); !w) return w;
  }
  return write_row(conn, id, row);
}

// Rows that refer to the workspace are dealt with first, its own row last. The three statements
// need the caller's transaction, otherwise a failure in a later one would leave the earlier ones
// applied.
store::Result<bool> delete_row_in(store::Connection& conn, const std::string& id) {
  if (auto r = run_with_id(conn, "DELETE FROM workspace_snapshots WHERE workspace_id = ?1", id);
      !r) {
    return std::unexpected(r.error());
  }
  // A stored session may still name the workspace; the foreign key would refuse the
  // delete and leave the close half done. The session keeps its snapshot, unattached.
  if (auto r =
          run_with_id(conn, "UPDATE sessions SET workspace_id = NULL WHERE workspace_id = ?1", id);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = run_with_id(conn, "DELETE FROM workspaces WHERE id = ?1", id); !r) {
    return std::unexpected(r.error());
  }
  // Counts the last statement only, so removed snapshots or detached sessions do not make the
  // answer true when no workspace row existed.
  return conn.changes() > 0;
}

}  // namespace

store::Result<void> save_workspace_row(store::PersistenceStore& store, const WorkspaceRow& row,
                                       store::SaveSync sync) {
  auto conn = store.lock();
  // The sync setting goes around the transaction, not inside it, so that it is still in force when
  // the transaction commits.
  return store::with_sync<void>(*conn, sync, [&] {
    return store::in_transaction<void>(*conn, [&] { return save_row_in(*conn, row); });
  });
}

store::Result<void> write_workspace_change(store::PersistenceStore& store,
                                           const WorkspaceChangeWrite& change) {
  auto conn = store.lock();
  return store::in_transaction<void>(*conn, [&]() -> store::Result<void> {
    // A save goes by the id inside the row; change.id is used only for the delete.
    if (change.row) {
      if (auto saved = save_row_in(*conn, *change.row); !saved) return saved;
    } else if (auto deleted = delete_row_in(*conn, change.id.to_string()); !deleted) {
      return std::unexpected(deleted.error());
    }
    // Two layers of optional: an empty outer one leaves the stored selection alone, while a set
    // outer one holding none is passed on as "no workspace is active".
    if (change.active) return set_active_workspace_id(*conn, *change.active);
    return {};
  });
}

store::Result<std::vector<WorkspaceRow>> list_workspace_rows(store::PersistenceStore& store) {
  auto conn = store.lock();
  // The order compares updated_at as text, so it is newest first only while all stamps share one
  // format, such as the one store_now writes.
  auto st = conn->prepare(
      "SELECT id, name, project_path, state_json, created_at, updated_at FROM workspaces "
      "ORDER BY updated_at DESC");
  if (!st) return std::unexpected(st.error());
  return store::collect(*st, read_workspace);
}

store::Result<bool> delete_workspace_row(store::PersistenceStore& store, const text::Uuid& id) {
  auto conn = store.lock();
  return store::in_transaction<bool>(*conn, [&] { return delete_row_in(*conn, id.to_string()); });
}

store::Result<std::optional<std::string>> load_last_known_good(store::PersistenceStore& store,
                                                               const text::Uuid& id) {
  auto conn = store.lock();
  auto st = conn->prepare(
      "SELECT state_json FROM workspace_snapshots "
      "WHERE workspace_id = ?1 AND slot = 'last_known_good'");
  if (!st) return std::unexpected(st.error());
  return store::query_one(st->bind(1, id.to_string()), store::first_text);
}

// Leaves the last-known-good slot untouched, so the copy used for a repair is still there
// afterwards. A single UPDATE needs no transaction of its own.
store::Result<void> update_workspace_state_json(store::PersistenceStore& store,
                                                const text::Uuid& id, std::string_view state_json) {
  const std::string now = store_now();
  auto conn = store.lock();
  auto st = conn->prepare("UPDATE workspaces SET state_json = ?2, updated_at = ?3 WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  return st->bind(1, id.to_string()).bind(2, state_json).bind(3, now).run();
}

}  // namespace zelk::core

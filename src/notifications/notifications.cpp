/*
 * Stores the user's notifications in one SQLite table, with a flag for those already read. Each
 * operation makes sure the table exists before it prepares its own statement. Marking as read and
 * deleting by id share one helper, which reports whether a row was touched, while clearing the
 * table reports how many rows went. Expiry is only stored and returned: no statement here removes
 * or hides a row because of it.
 */
#include "notifications/notifications.h"

namespace zelk::notifications {

namespace {

// Safe to run repeatedly, since an existing table or index is left alone. The index on created_at
// matches the order that listing asks for.
constexpr const char* kTable =
    "CREATE TABLE IF NOT EXISTS notifications (\n"
    "            id TEXT PRIMARY KEY,\n"
    "            title TEXT NOT NULL,\n"
    "            body TEXT NOT NULL,\n"
    "            urgency TEXT NOT NULL,\n"
    "            read INTEGER NOT NULL DEFAULT 0,\n"
    "            source TEXT NOT NULL DEFAULT 'app',\n"
    "            target TEXT,\n"
    "            created_at TEXT NOT NULL,\n"
    "            expires_at TEXT\n"
    "        );\n"
    "        CREATE INDEX IF NOT EXISTS idx_notifications_created ON notifications(created_at "
    "DESC);";

// Positions 0 to 8 follow the column order of both SELECTs in list_notifications; a change to one
// needs the same change in the others.
store::Result<NotificationRow> read_notification(const store::Statement& st) {
  store::RowReader r(st);
  NotificationRow row;
  row.id = r.text(0);
  row.title = r.text(1);
  row.body = r.text(2);
  row.urgency = r.text(3);
  // SQLite has no boolean type, so the flag is kept as an integer, and any non-zero value reads as
  // true.
  row.read = r.integer(4) != 0;
  row.source = r.text(5);
  row.target = r.optional_text(6);
  row.created_at = r.text(7);
  row.expires_at = r.optional_text(8);
  return r.finish(std::move(row));
}

// Expects a statement whose single parameter ?1 is the id. SQLite counts the rows an UPDATE
// matches, even if their values stay the same, so marking a notification that is already read
// still gives true; an unknown id gives false.
store::Result<bool> change_one(store::Connection& conn, const char* sql, std::string_view id) {
  if (auto t = ensure_notifications_table(conn); !t) return std::unexpected(t.error());
  auto st = conn.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto r = st->bind(1, id).run(); !r) return std::unexpected(r.error());
  return conn.changes() > 0;
}

}  // namespace

store::Result<void> ensure_notifications_table(store::Connection& conn) {
  return conn.execute_batch(kTable);
}

store::Result<void> upsert_notification(store::Connection& conn, const NotificationRow& row) {
  if (auto t = ensure_notifications_table(conn); !t) return t;
  // REPLACE deletes the row with the same id and inserts a new one, so nothing of the old row is
  // carried over. Storing a read notification again with read = false makes it unread.
  auto st = conn.prepare(
      "INSERT OR REPLACE INTO notifications\n"
      "         (id, title, body, urgency, read, source, target, created_at, expires_at)\n"
      "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!st) return std::unexpected(st.error());
  st->bind(1, row.id).bind(2, row.title).bind(3, row.body).bind(4, row.urgency);
  // The flag is turned into a 64-bit 1 or 0 to suit the INTEGER column, and the WHERE read = 0
  // filter depends on that 0.
  st->bind(5, std::int64_t{row.read ? 1 : 0}).bind(6, row.source).bind(7, row.target);
  return st->bind(8, row.created_at).bind(9, row.expires_at).run();
}

store::Result<std::vector<NotificationRow>> list_notifications(store::Connection& conn,
                                                               std::int64_t limit,
                                                               bool unread_only) {
  if (auto t = ensure_notifications_table(conn); !t) return std::unexpected(t.error());
  // The unread filter is in the SQL so that it applies before LIMIT: with a limit of 10, the
  // caller gets the ten newest unread rows, not the unread ones among the ten newest.
  auto st = conn.prepare(
      unread_only
          ? "SELECT id, title, body, urgency, read, source, target, created_at, expires_at\n"
            "         FROM notifications WHERE read = 0 ORDER BY created_at DESC LIMIT ?1"
          : "SELECT id, title, body, urgency, read, source, target, created_at, expires_at\n"
            "         FROM notifications ORDER BY created_at DESC LIMIT ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, limit);
  return store::collect(*st, read_notification);
}

store::Result<bool> mark_notification_read(store::Connection& conn, std::string_view id) {
  return change_one(conn, "UPDATE notifications SET read = 1 WHERE id = ?1", id);
}

store::Result<bool> delete_notification(store::Connection& conn, std::string_view id) {
  return change_one(conn, "DELETE FROM notifications WHERE id = ?1", id);
}

store::Result<std::int64_t> delete_all_notifications(store::Connection& conn) {
  // A table that cannot be made is answered by the delete's own failure.
  (void)ensure_notifications_table(conn);
  auto st = conn.prepare("DELETE FROM notifications");
  if (!st) return std::unexpected(st.error());
  if (auto r = st->run(); !r) return std::unexpected(r.error());
  // The count must be read before another write on this connection; an already empty table gives
  // 0, which is a success.
  return conn.changes();
}

}  // namespace zelk::notifications

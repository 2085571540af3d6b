// The schema start-up writes into zelk.db is the file format: files written before must
// open, and a new file must hold exactly what they hold, entry for entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/store_init.h"
#include "store/store.h"
#include "support/temp_folder.h"

namespace zelk::host {
namespace {

// One row of sqlite_master. `sql` is optional because SQLite stores NULL there for the indexes it
// makes by itself for a PRIMARY KEY. The defaulted comparison takes in every field, `rootpage`
// too, so creating the same tables in another order counts as a difference.
struct SchemaEntry {
  std::string type, name, tbl_name;
  std::int64_t rootpage;
  std::optional<std::string> sql;
  bool operator==(const SchemaEntry&) const = default;
};

// Lets gtest print the entries when a comparison fails. It has to stand in the namespace of
// SchemaEntry to be found; a missing `sql` prints as NULL.
std::ostream& operator<<(std::ostream& out, const SchemaEntry& e) {
  return out << e.type << ' ' << e.name << " on " << e.tbl_name << " @" << e.rootpage << ": "
             << e.sql.value_or("NULL");
}

// sqlite_master of a fresh zelk.db after start-up's migrations, as the host has always
// written it.
const std::vector<SchemaEntry> kStartUpSchema = {
    {"table", "workspaces", "workspaces", 2,
     "CREATE TABLE workspaces (\n  id TEXT PRIMARY KEY,\n  name TEXT NOT NULL,\n  project_path "
     "TEXT,\n  state_json TEXT NOT NULL,\n  created_at TEXT NOT NULL,\n  updated_at TEXT NOT "
     "NULL\n)"},
    {"index", "sqlite_autoindex_workspaces_1", "workspaces", 3, std::nullopt},
    {"table", "sessions", "sessions", 4,
     "CREATE TABLE sessions (\n  id TEXT PRIMARY KEY,\n  workspace_id TEXT REFERENCES "
     "workspaces(id),\n  snapshot_json TEXT NOT NULL,\n  created_at TEXT NOT NULL\n)"},
    {"index", "sqlite_autoindex_sessions_1", "sessions", 5, std::nullopt},
    {"table", "run_history", "run_history", 6,
     "CREATE TABLE run_history (\n  id TEXT PRIMARY KEY,\n  charter TEXT,\n  result_json "
     "TEXT,\n  started_at TEXT NOT NULL,\n  completed_at TEXT\n)"},
    {"index", "sqlite_autoindex_run_history_1", "run_history", 7, std::nullopt},
    {"table", "charters", "charters", 8,
     "CREATE TABLE charters (\n  id TEXT PRIMARY KEY,\n  title TEXT NOT NULL,\n  goals_json TEXT "
     "NOT NULL,\n  constraints_json TEXT NOT NULL,\n  status TEXT NOT NULL,\n  created_at TEXT "
     "NOT NULL,\n  updated_at TEXT NOT NULL\n)"},
    {"index", "sqlite_autoindex_charters_1", "charters", 9, std::nullopt},
    {"table", "app_state", "app_state", 10,
     "CREATE TABLE app_state (\n  key TEXT PRIMARY KEY,\n  value TEXT NOT NULL\n)"},
    {"index", "sqlite_autoindex_app_state_1", "app_state", 11, std::nullopt},
    {"table", "workspace_snapshots", "workspace_snapshots", 12,
     "CREATE TABLE workspace_snapshots (\n  workspace_id TEXT NOT NULL,\n  slot TEXT NOT NULL,\n "
     " state_json TEXT NOT NULL,\n  updated_at TEXT NOT NULL,\n  PRIMARY KEY (workspace_id, "
     "slot)\n)"},
    {"index", "sqlite_autoindex_workspace_snapshots_1", "workspace_snapshots", 13, std::nullopt},
    {"table", "notifications", "notifications", 14,
     "CREATE TABLE notifications (\n  id TEXT PRIMARY KEY,\n  title TEXT NOT NULL,\n  body TEXT "
     "NOT NULL,\n  urgency TEXT NOT NULL,\n  read INTEGER NOT NULL DEFAULT 0,\n  source TEXT NOT "
     "NULL DEFAULT 'app',\n  target TEXT,\n  created_at TEXT NOT NULL,\n  expires_at TEXT\n)"},
    {"index", "sqlite_autoindex_notifications_1", "notifications", 15, std::nullopt},
    {"index", "idx_notifications_created", "notifications", 16,
     "CREATE INDEX idx_notifications_created ON notifications(created_at DESC)"},
};

// Reads the schema in rowid order, which makes the position of each entry part of what is
// compared. A failed prepare or a failed read marks the test as failed and gives an empty list.
std::vector<SchemaEntry> schema_of(store::PersistenceStore& store) {
  // Declared before the statement, so it is destroyed after it: the statement never outlives the
  // hold on the connection.
  auto conn = store::lock_store_connection(store);
  auto st =
      conn->prepare("SELECT type, name, tbl_name, rootpage, sql FROM sqlite_master ORDER BY rowid");
  EXPECT_TRUE(st);
  // EXPECT_TRUE does not leave the function, so this return keeps the failed result from being
  // dereferenced below.
  if (!st) return {};
  auto rows = store::collect(*st, [](const store::Statement& row) {
    // The column numbers follow the SELECT list: 0 is type, 3 is rootpage, 4 is sql. A change to
    // the query must be made here as well.
    store::RowReader r(row);
    return r.finish(SchemaEntry{r.text(0), r.text(1), r.text(2), r.integer(3), r.optional_text(4)});
  });
  EXPECT_TRUE(rows) << rows.error().to_string();
  return rows.value_or(std::vector<SchemaEntry>{});
}

// The folder is declared before the store, so the store is closed before the folder object goes
// away.
TEST(StartUpSchema, AFreshFileHoldsExactlyTheSchemaTheHostHasAlwaysWritten) {
  zelk::testing::TempFolder dir;
  auto store = store::open_store(dir.path(), start_up_schema());
  ASSERT_TRUE(store) << store.error().to_string();
  ASSERT_TRUE(store::run_migrations(**store));
  EXPECT_EQ(schema_of(**store), kStartUpSchema);

  // Start-up runs the migrations on every open: a second run changes nothing.
  ASSERT_TRUE(store::run_migrations(**store));
  // Equal again means that the repeated run added no entry, dropped none and moved no root page.
  EXPECT_EQ(schema_of(**store), kStartUpSchema);
}

}  // namespace
}  // namespace zelk::host

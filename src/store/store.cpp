#include "store/store.h"

#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <string>

#include "runtime/logging.h"
#include "text/utf8.h"

namespace zelk::store {

namespace {

constexpr const char* kPragmas =
    "PRAGMA journal_mode=WAL;\n"
    "PRAGMA foreign_keys=ON;\n"
    "PRAGMA busy_timeout=5000;";

// Start-up schema. Create-if-missing only: an existing table is used as it is.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS workspaces (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  project_path TEXT,
  state_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  workspace_id TEXT REFERENCES workspaces(id),
  snapshot_json TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS run_history (
  id TEXT PRIMARY KEY,
  charter TEXT,
  result_json TEXT,
  started_at TEXT NOT NULL,
  completed_at TEXT
);
CREATE TABLE IF NOT EXISTS charters (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  goals_json TEXT NOT NULL,
  constraints_json TEXT NOT NULL,
  status TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS app_state (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS workspace_snapshots (
  workspace_id TEXT NOT NULL,
  slot TEXT NOT NULL,
  state_json TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (workspace_id, slot)
);
CREATE TABLE IF NOT EXISTS notifications (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  urgency TEXT NOT NULL,
  read INTEGER NOT NULL DEFAULT 0,
  source TEXT NOT NULL DEFAULT 'app',
  target TEXT,
  created_at TEXT NOT NULL,
  expires_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_notifications_created ON notifications(created_at DESC);
)sql";

}  // namespace

std::string PersistenceError::to_string() const {
  switch (kind) {
    case PersistenceErrorKind::Sqlite:
      return "SQLite error: " + detail;
    case PersistenceErrorKind::Serialization:
      return "Serialization error: " + detail;
    case PersistenceErrorKind::SessionNotFound:
      return "Session not found: " + detail;
    case PersistenceErrorKind::Io:
      return "IO error: " + detail;
    case PersistenceErrorKind::Internal:
      return "Internal error: " + detail;
  }
  return detail;
}

PersistenceStore::~PersistenceStore() {
  sqlite3_close_v2(db_);
}

Result<std::shared_ptr<PersistenceStore>> open_store(const std::filesystem::path& folder) {
  const std::string path = (folder / "zelk.db").string();
  if (path.find('\0') != std::string::npos || !text::is_valid_utf8(path)) {
    return std::unexpected(
        PersistenceError::sqlite("invalid path: " + text::decode_utf8_lossy(path)));
  }

  // No URI file names: the folder comes from the environment, and a name such as
  // "file:x?mode=memory" would quietly change what gets opened.
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close_v2(db);
    return std::unexpected(PersistenceError::sqlite(std::move(message)));
  }

  char* message = nullptr;
  if (sqlite3_exec(db, kPragmas, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    sqlite3_close_v2(db);
    return std::unexpected(PersistenceError::sqlite(std::move(text)));
  }
  return std::shared_ptr<PersistenceStore>(new PersistenceStore(db));
}

Result<void> run_migrations(PersistenceStore& store) {
  auto conn = store.lock();
  if (auto done = conn->execute_batch(kSchema); !done) return done;
  runtime::logger("persistence::sqlite")->info("Database migrations applied");
  return {};
}

}  // namespace zelk::store

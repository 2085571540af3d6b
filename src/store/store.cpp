#include "store/store.h"

#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "runtime/logging.h"
#include "text/utf8.h"

namespace zelk::store {

namespace {

constexpr const char* kPragmas =
    "PRAGMA journal_mode=WAL;\n"
    "PRAGMA foreign_keys=ON;\n"
    "PRAGMA busy_timeout=5000;";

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

Result<std::shared_ptr<PersistenceStore>> open_store(const std::filesystem::path& folder,
                                                     SchemaRegistry schema) {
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
  return std::shared_ptr<PersistenceStore>(new PersistenceStore(db, std::move(schema)));
}

Result<void> run_migrations(PersistenceStore& store) {
  const std::vector<TableSchema>& schemas = store.schema().schemas();
  // The step fixes where each table stands in the file; two owners on one step would let
  // the order of their registration decide it.
  for (std::size_t i = 1; i < schemas.size(); ++i) {
    if (schemas[i].step == schemas[i - 1].step) {
      return std::unexpected(PersistenceError{PersistenceErrorKind::Internal,
                                              "schema step " + std::to_string(schemas[i].step) +
                                                  " is taken by both " + schemas[i - 1].owner +
                                                  " and " + schemas[i].owner});
    }
  }
  auto conn = store.lock();
  for (const TableSchema& schema : schemas) {
    if (auto done = conn->execute_batch(schema.statements); !done) return done;
  }
  runtime::logger("persistence::sqlite")->info("Database migrations applied");
  return {};
}

}  // namespace zelk::store

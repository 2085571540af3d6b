#include "store/store.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runtime/logging.h"
#include "text/utf8.h"

namespace zelk::store {

namespace {

// The time-out comes first: switching to WAL needs the file, and another process may hold
// it for a moment. A transaction's scratch data stays in memory: a save that replaces large
// rows other tables refer to (a workspace with many terminals) would otherwise spill its
// statement journal into a new file under TMPDIR, created, written and deleted every time.
constexpr const char* kPragmas =
    "PRAGMA busy_timeout=5000;\n"
    "PRAGMA journal_mode=WAL;\n"
    "PRAGMA foreign_keys=ON;\n"
    "PRAGMA temp_store=MEMORY;";

constexpr mode_t kPrivateFile = 0600;

// The database holds scrollback (typed passwords among it) and spawn arguments, so it is
// the user's alone, created so and tightened when found looser. SQLite gives its -wal and
// -shm files the database's mode; ones left behind looser are tightened too. Failures are
// left for SQLite's open to report in its own words.
void make_files_private(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFile);
  if (fd >= 0) {
    ::fchmod(fd, kPrivateFile);
    ::close(fd);
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string side = path + suffix;
    struct stat st {};
    if (::lstat(side.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_mode & 07777) != kPrivateFile) {
      ::chmod(side.c_str(), kPrivateFile);
    }
  }
}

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
  Connection(db_, &statements_).flush_deferred_commits();
  statements_.clear();
  sqlite3_close_v2(db_);
}

void PersistenceStore::release_idle_memory() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (lock.owns_lock()) sqlite3_db_release_memory(db_);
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
  make_files_private(path);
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
  std::shared_ptr<PersistenceStore> store(new PersistenceStore(db, std::move(schema)));
  if (auto flushing = store->lock()->flush_commits_itself(); !flushing) {
    return std::unexpected(flushing.error());
  }
  return store;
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

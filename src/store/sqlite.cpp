#include "store/sqlite.h"

#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <atomic>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/logging.h"
#include "text/text_hash.h"

namespace zelk::store {

// A cached statement that is not in use; empty while someone holds it.
struct CachedStatementSlot {
  sqlite3_stmt* idle = nullptr;
};

struct StatementCache::Impl {
  // The statements of a batch in order, each with where the next one starts. Each is
  // compiled only when the batch first reaches it: a statement may name a table that an
  // earlier one of the same batch creates.
  struct Batch {
    std::vector<std::pair<sqlite3_stmt*, std::size_t>> parts;
  };

  // Every SQL text of the host is a constant, so the caches stay small; the bound is for a
  // caller that ever builds texts, which then just goes uncached.
  static constexpr std::size_t kMaxEntries = 256;

  text::ByText<CachedStatementSlot> statements;
  text::ByText<Batch> batches;
  // Inside a deferred-sync section.
  bool deferring = false;
  // Commits are in the log that no flush has brought to the disk yet: a deferred section's,
  // or one whose own flush failed.
  bool unflushed = false;
  // Where SQLite's own automatic checkpoint would start, in frames of the log; read when the
  // commits' flushes were taken over, since that replaces it.
  int checkpoint_frames = 0;
};

StatementCache::StatementCache() : impl_(std::make_unique<Impl>()) {}

StatementCache::~StatementCache() {
  clear();
}

void StatementCache::clear() {
  for (auto& [sql, slot] : impl_->statements) sqlite3_finalize(slot.idle);
  impl_->statements.clear();
  for (auto& [sql, batch] : impl_->batches) {
    for (auto& [stmt, end] : batch.parts) sqlite3_finalize(stmt);
  }
  impl_->batches.clear();
}

namespace {

constexpr unsigned kPrepareFlags = SQLITE_PREPARE_PERSISTENT;

PersistenceError last_error(sqlite3* db) {
  return PersistenceError::sqlite(sqlite3_errmsg(db));
}

const char* storage_type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

std::atomic<bool (*)()> log_flush_fault{nullptr};

// Flushes the database's write-ahead log to the disk.
int flush_log(sqlite3* db, const char* name) {
  if (auto fault = log_flush_fault.load(); fault && fault()) return SQLITE_IOERR_FSYNC;
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(db, name, SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log ||
      !log->pMethods) {
    return SQLITE_IOERR_FSYNC;
  }
  return log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
}

void log_failed_flush(int rc) {
  runtime::logger("persistence::sqlite")
      ->warn("log flush failed; retried at the next commit or close e={}", sqlite3_errstr(rc));
}

}  // namespace

void set_log_flush_fault_for_tests(bool (*fail)()) {
  log_flush_fault = fail;
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      stmt_(other.stmt_),
      slot_(other.slot_),
      bind_error_(std::move(other.bind_error_)) {
  other.stmt_ = nullptr;
}

Statement::~Statement() {
  if (!stmt_) return;
  // Reset first: a statement left mid-rows would keep its read transaction open.
  if (slot_ && !slot_->idle) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    slot_->idle = stmt_;
    return;
  }
  sqlite3_finalize(stmt_);
}

Statement& Statement::bind_text(int index, std::string_view value, bool copy) {
  if (bind_error_) return *this;
  // SQLite takes the length as an int; a longer text cannot be bound at all.
  if (value.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    bind_error_ = PersistenceError::sqlite("string or blob too big");
    return *this;
  }
  // An empty view may carry a null pointer, which SQLite would bind as NULL.
  const char* data = value.empty() ? "" : value.data();
  if (sqlite3_bind_text(stmt_, index, data, static_cast<int>(value.size()),
                        copy ? SQLITE_TRANSIENT : SQLITE_STATIC) != SQLITE_OK) {
    bind_error_ = last_error(db_);
  }
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  return bind_text(index, value, true);
}

Statement& Statement::bind_unowned(int index, std::string_view value) {
  return bind_text(index, value, false);
}

Statement& Statement::bind(int index, const std::optional<std::string>& value) {
  return value ? bind(index, std::string_view(*value)) : bind_null(index);
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (!bind_error_ && sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) {
    bind_error_ = last_error(db_);
  }
  return *this;
}

Statement& Statement::bind_null(int index) {
  if (!bind_error_ && sqlite3_bind_null(stmt_, index) != SQLITE_OK) bind_error_ = last_error(db_);
  return *this;
}

Result<bool> Statement::step() {
  if (bind_error_) return std::unexpected(*bind_error_);
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      return std::unexpected(last_error(db_));
  }
}

Result<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

PersistenceError Statement::column_type_error(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return PersistenceError::sqlite(
      std::string("Invalid column type ") + storage_type_name(sqlite3_column_type(stmt_, column)) +
      " at index: " + std::to_string(column) + ", name: " + (name ? name : ""));
}

Result<std::string> Statement::text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) {
    return std::unexpected(column_type_error(column));
  }
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string>();
  auto value = text(column);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::string>(std::move(*value));
}

Result<std::int64_t> Statement::integer(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) {
    return std::unexpected(column_type_error(column));
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(PersistenceError::sqlite("string or blob too big"));
  }
  CachedStatementSlot* slot = nullptr;
  auto& cached = cache_->impl_->statements;
  if (auto it = cached.find(sql); it != cached.end()) {
    slot = &it->second;
    if (slot->idle) return Statement(db_, std::exchange(slot->idle, nullptr), slot);
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), kPrepareFlags, &stmt,
                         nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(last_error(db_));
  }
  if (!slot && stmt && cached.size() < StatementCache::Impl::kMaxEntries) {
    slot = &cached.try_emplace(std::string(sql)).first->second;
  }
  return Statement(db_, stmt, slot);
}

Result<void> Connection::execute_batch(const std::string& sql) {
  auto& batches = cache_->impl_->batches;
  auto it = batches.find(sql);
  if (it == batches.end() && batches.size() < StatementCache::Impl::kMaxEntries &&
      sql.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    it = batches.try_emplace(sql).first;
  }
  if (it != batches.end()) return run_cached_batch(sql, it->second.parts);
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    PersistenceError error = PersistenceError::sqlite(message ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return std::unexpected(std::move(error));
  }
  return {};
}

// Runs the statements of `sql` in order as sqlite3_exec would, compiling each the first time
// it is reached and keeping it in `parts` for the next run.
Result<void> Connection::run_cached_batch(
    const std::string& sql, std::vector<std::pair<sqlite3_stmt*, std::size_t>>& parts) {
  std::size_t offset = 0;
  for (std::size_t i = 0; offset < sql.size(); ++i) {
    if (i == parts.size()) {
      sqlite3_stmt* stmt = nullptr;
      const char* tail = nullptr;
      if (sqlite3_prepare_v3(db_, sql.data() + offset, static_cast<int>(sql.size() - offset),
                             kPrepareFlags, &stmt, &tail) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(last_error(db_));
      }
      const std::size_t end = tail ? static_cast<std::size_t>(tail - sql.data()) : sql.size();
      // An empty statement (a stray ";" or trailing white space) still moves on.
      parts.emplace_back(stmt, end > offset ? end : sql.size());
    }
    auto [stmt, end] = parts[i];
    offset = end;
    if (!stmt) continue;
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
    std::optional<PersistenceError> failed;
    if (rc != SQLITE_DONE) failed = last_error(db_);
    sqlite3_reset(stmt);
    if (failed) return std::unexpected(std::move(*failed));
  }
  return {};
}

std::int64_t Connection::changes() const {
  return sqlite3_changes64(db_);
}

void Connection::begin_deferred_sync() {
  cache_->impl_->deferring = true;
}

void Connection::end_deferred_sync() {
  cache_->impl_->deferring = false;
}

// Called by SQLite after each commit of the connection in WAL mode, once the commit's frames
// are in the log. Flushes the log unless inside a deferred section, as FULL would have done
// within the commit, then checkpoints where SQLite's own hook (which this one replaces)
// would have.
//
// The commit stands whatever the flush does: it is in the log, readers see it and a restart
// finds it. A failed flush is therefore no failure of the statement (its caller would undo
// a change that stays); it is left to the next flushed commit or the close, as a deferred
// commit is.
int StatementCache::after_commit(void* data, sqlite3* db, const char* name, int frames) {
  Impl& state = *static_cast<Impl*>(data);
  if (state.deferring) {
    state.unflushed = true;
  } else if (const int rc = flush_log(db, name); rc != SQLITE_OK) {
    state.unflushed = true;
    log_failed_flush(rc);
  } else {
    state.unflushed = false;
  }
  if (state.checkpoint_frames > 0 && frames >= state.checkpoint_frames) {
    (void)sqlite3_wal_checkpoint(db, name);
  }
  return SQLITE_OK;
}

// A checkpoint flushes the log before it copies the log into the database, and the close
// after it finds nothing left to copy: the deferred commits cost no flush beyond the one the
// close makes anyway. Where another connection reads an older state, the checkpoint may copy
// too little to flush the log, and the log is flushed here instead.
void Connection::flush_deferred_commits() {
  StatementCache::Impl& state = *cache_->impl_;
  if (!state.unflushed) return;
  int log_frames = 0;
  int copied_frames = 0;
  const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log_frames,
                                           &copied_frames);
  if (rc != SQLITE_OK || copied_frames < log_frames) {
    if (const int flushed = flush_log(db_, "main"); flushed != SQLITE_OK) {
      log_failed_flush(flushed);
      return;
    }
  }
  state.unflushed = false;
}

Result<void> Connection::flush_commits_itself() {
  auto journal_mode = prepare("PRAGMA journal_mode");
  if (!journal_mode) return std::unexpected(journal_mode.error());
  auto journal = query_one(*journal_mode, first_text);
  if (!journal) return std::unexpected(journal.error());
  // With a rollback journal, commits flush at NORMAL too: nothing to take over.
  if (*journal != "wal") return {};
  auto autocheckpoint = prepare("PRAGMA wal_autocheckpoint");
  if (!autocheckpoint) return std::unexpected(autocheckpoint.error());
  auto frames = query_one(*autocheckpoint, [](const Statement& row) { return row.integer(0); });
  if (!frames) return std::unexpected(frames.error());
  if (auto normal = execute_batch("PRAGMA synchronous=NORMAL"); !normal) return normal;
  StatementCache::Impl& state = *cache_->impl_;
  state.checkpoint_frames = static_cast<int>(frames->value_or(0));
  sqlite3_wal_hook(db_, StatementCache::after_commit, &state);
  return {};
}

}  // namespace zelk::store

#pragma once
// A thin layer over the SQLite C interface: one prepared statement that goes back to its
// connection's cache (or is finalized) when it goes out of scope, and the connection it was
// prepared on. Values are only ever bound as parameters; nothing here builds SQL from data.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zelk::store {

class StatementCache;
struct CachedStatementSlot;

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Binders keep the first failure and hand it out from the next step(), so a run of
  // binds reads as plain assignments. Indexes count from 1, as in "?1".
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const std::string& value) {
    return bind(index, std::string_view(value));
  }
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::optional<std::string>& value);
  // Binds without copying, for a large text: `value` must stay as it is until the statement
  // is destroyed (which clears its bindings).
  Statement& bind_unowned(int index, std::string_view value);
  Statement& bind(int index, std::int64_t value);
  Statement& bind_null(int index);

  // One step: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps until done; for statements that return no rows.
  Result<void> run();

  // Column readers of the current row. A value of another storage type than asked for
  // (NULL included) is a failure of the row.
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> optional_text(int column) const;
  Result<std::int64_t> integer(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt, CachedStatementSlot* slot)
      : db_(db), stmt_(stmt), slot_(slot) {}
  PersistenceError column_type_error(int column) const;
  Statement& bind_text(int index, std::string_view value, bool copy);

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  // Where the statement goes back to when dropped; none for one that is not cached.
  CachedStatementSlot* slot_;
  std::optional<PersistenceError> bind_error_;
};

// Reads the columns of one row and keeps the first failure, so a row maps field by field
// and is checked once: `RowReader r(st); Row row{r.text(0), ...}; if (r.error) ...`.
class RowReader {
 public:
  explicit RowReader(const Statement& st) : st_(st) {}
  std::string text(int column) { return keep(st_.text(column)); }
  std::optional<std::string> optional_text(int column) { return keep(st_.optional_text(column)); }
  std::int64_t integer(int column) { return keep(st_.integer(column)); }

  // The row, or the first column that failed.
  template <typename Row>
  Result<Row> finish(Row row) {
    if (error) return std::unexpected(std::move(*error));
    return row;
  }

  std::optional<PersistenceError> error;

 private:
  template <typename T>
  T keep(Result<T> value) {
    if (value) return std::move(*value);
    if (!error) error = std::move(value.error());
    return T{};
  }
  const Statement& st_;
};

// Every row of `st`, each mapped by `read`. A reader that answers a Result fails the whole
// list with its first bad row; one that answers an optional leaves a bad row out.
template <typename Read>
auto collect(Statement& st, Read&& read) {
  using Row = typename std::invoke_result_t<Read&, const Statement&>::value_type;
  std::vector<Row> rows;
  for (;;) {
    auto more = st.step();
    if (!more) return Result<std::vector<Row>>(std::unexpected(std::move(more.error())));
    if (!*more) return Result<std::vector<Row>>(std::move(rows));
    auto row = read(std::as_const(st));
    if constexpr (requires { row.error(); }) {
      if (!row) return Result<std::vector<Row>>(std::unexpected(std::move(row.error())));
    }
    if (row) rows.push_back(std::move(*row));
  }
}

// The first row of `st` mapped by `read`, or none when there is no row.
template <typename Read>
auto query_one(Statement& st, Read&& read) {
  using Row = typename std::invoke_result_t<Read&, const Statement&>::value_type;
  using Answer = Result<std::optional<Row>>;
  auto more = st.step();
  if (!more) return Answer(std::unexpected(std::move(more.error())));
  if (!*more) return Answer(std::optional<Row>());
  auto row = read(std::as_const(st));
  if (!row) return Answer(std::unexpected(std::move(row.error())));
  return Answer(std::optional<Row>(std::move(*row)));
}

// The first column as text: the reader for a query of one text value.
inline Result<std::string> first_text(const Statement& st) {
  return st.text(0);
}

// The compiled statements of one connection, keyed by their SQL text, so a statement run
// again is not parsed again. Used only under the owner's lock, like the connection itself.
class StatementCache {
 public:
  StatementCache();
  ~StatementCache();
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // Finalizes every idle statement; the connection can then close at once.
  void clear();

 private:
  friend class Connection;
  struct Impl;
  static int after_commit(void* data, sqlite3* db, const char* name, int frames);
  std::unique_ptr<Impl> impl_;
};

// A borrowed connection. The store hands one out only under its lock (see store.h), so
// whoever holds a Connection& may run statements on it.
class Connection {
 public:
  Result<Statement> prepare(std::string_view sql);
  // Runs a batch of statements in order; the first failure stops it.
  Result<void> execute_batch(const std::string& sql);
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // Bound a section whose commits are not flushed (see with_deferred_sync).
  void begin_deferred_sync();
  void end_deferred_sync();
  // Brings to the disk what deferred sections, or commits whose flush failed, left in the log
  // and no flushed commit has taken there since. For the close: the store's last commits may
  // all have been deferred.
  void flush_deferred_commits();
  // In WAL mode, commits no longer flush the log inside the commit; it is flushed right after
  // each commit made outside a deferred-sync section instead. Commits are as durable as at
  // "PRAGMA synchronous=FULL", and a deferred section costs no change of level. Without a
  // write-ahead log nothing changes. Once, when the connection is opened.
  Result<void> flush_commits_itself();

 private:
  friend class PersistenceStore;
  Connection(sqlite3* db, StatementCache* cache) : db_(db), cache_(cache) {}
  Result<void> run_cached_batch(const std::string& sql,
                                std::vector<std::pair<sqlite3_stmt*, std::size_t>>& parts);
  sqlite3* db_;
  StatementCache* cache_;
};

// Test seam: while `fail` (when set) answers true, every flush of the log after a commit or
// at the close fails as a failing disk's would. nullptr ends it.
void set_log_flush_fault_for_tests(bool (*fail)());

// "BEGIN IMMEDIATE" ... "COMMIT", rolled back when `body` or the commit fails.
template <typename T, typename Body>
Result<T> in_transaction(Connection& conn, Body&& body) {
  if (auto begun = conn.execute_batch("BEGIN IMMEDIATE"); !begun) {
    return std::unexpected(begun.error());
  }
  Result<T> result = body();
  if (result) {
    auto committed = conn.execute_batch("COMMIT");
    if (committed) return result;
    result = std::unexpected(committed.error());
  }
  // The first failure is the one worth reporting; a failed rollback adds nothing.
  (void)conn.execute_batch("ROLLBACK");
  return result;
}

// Runs `body` with commits that are written to the database's log but not flushed to the
// disk: they survive this process ending, and reach the disk with the next commit made
// without this, a checkpoint or the store's close. For a save that a later synced one
// always follows, or that the close follows.
template <typename T, typename Body>
Result<T> with_deferred_sync(Connection& conn, Body&& body) {
  // Ended however the body leaves: a section left open would keep every later commit from
  // the disk.
  struct Section {
    Connection& conn;
    explicit Section(Connection& c) : conn(c) { conn.begin_deferred_sync(); }
    ~Section() { conn.end_deferred_sync(); }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;
  } section(conn);
  return body();
}

// How a save reaches the disk: flushed before it answers, or left in the log (it survives
// the host ending, not the machine stopping) for whatever flushes next (see
// with_deferred_sync).
enum class SaveSync { Flushed, Deferred };

// Runs `body` with its commits flushed or deferred as `sync` asks.
template <typename T, typename Body>
Result<T> with_sync(Connection& conn, SaveSync sync, Body&& body) {
  if (sync == SaveSync::Deferred) return with_deferred_sync<T>(conn, std::forward<Body>(body));
  return body();
}

}  // namespace zelk::store

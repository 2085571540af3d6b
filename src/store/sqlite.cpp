#include "store/sqlite.h"

#include <sqlite3.h>

#include <limits>

namespace zelk::store {

namespace {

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

}  // namespace

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), bind_error_(std::move(other.bind_error_)) {
  other.stmt_ = nullptr;
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::string_view value) {
  if (bind_error_) return *this;
  // SQLite takes the length as an int; a longer text cannot be bound at all.
  if (value.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    bind_error_ = PersistenceError::sqlite("string or blob too big");
    return *this;
  }
  // An empty view may carry a null pointer, which SQLite would bind as NULL.
  const char* data = value.empty() ? "" : value.data();
  if (sqlite3_bind_text(stmt_, index, data, static_cast<int>(value.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK) {
    bind_error_ = last_error(db_);
  }
  return *this;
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
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(last_error(db_));
  }
  return Statement(db_, stmt);
}

Result<void> Connection::execute_batch(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    PersistenceError error = PersistenceError::sqlite(message ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return std::unexpected(std::move(error));
  }
  return {};
}

std::int64_t Connection::changes() const {
  return sqlite3_changes64(db_);
}

}  // namespace zelk::store

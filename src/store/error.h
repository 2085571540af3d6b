#pragma once
// The one error type of every store operation. Callers pass `to_string()` on unchanged as
// their error text.
#include <expected>
#include <string>

namespace zelk::store {

enum class PersistenceErrorKind {
  Sqlite,           // anything SQLite or our access layer reports
  Serialization,    // a JSON body could not be written
  SessionNotFound,  // kept for callers that report it; the store itself never does
  Io,
  Internal,
};

struct PersistenceError {
  PersistenceErrorKind kind = PersistenceErrorKind::Sqlite;
  std::string detail;

  static PersistenceError sqlite(std::string detail) {
    return {PersistenceErrorKind::Sqlite, std::move(detail)};
  }
  static PersistenceError serialization(std::string detail) {
    return {PersistenceErrorKind::Serialization, std::move(detail)};
  }

  // "SQLite error: ...", "Serialization error: ...", "Session not found: ...",
  // "IO error: ..." or "Internal error: ...".
  std::string to_string() const;
};

template <typename T>
using Result = std::expected<T, PersistenceError>;

inline std::string fmt_persistence_error(const PersistenceError& error) {
  return error.to_string();
}

}  // namespace zelk::store

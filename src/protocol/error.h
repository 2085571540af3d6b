#pragma once
// The error every command answers with: a kind that code may branch on and the exact text
// the front end sees. Code never searches the text; it looks at the kind.
#include <fmt/core.h>

#include <expected>
#include <iosfwd>
#include <string>
#include <utility>

namespace zelk::protocol {

enum class ErrorKind {
  Failed,           // no finer kind: the text says it all
  InvalidArgument,  // the request's arguments were missing or malformed
  NotFound,         // the thing named does not exist (any longer)
  Conflict,         // the thing is in a state that refuses the request
  Unavailable,      // a service this needs is not there (no store, no program)
  Cancelled,
  TimedOut,
  Internal,  // a fault of ours, not of the request
};

struct Error {
  ErrorKind kind = ErrorKind::Failed;
  std::string text;

  Error() = default;
  // Implicit on purpose: most failures are just their text, and `std::unexpected("...")`
  // should keep reading like one.
  Error(std::string message) : text(std::move(message)) {}
  Error(const char* message) : text(message) {}
  Error(ErrorKind k, std::string message) : kind(k), text(std::move(message)) {}

  static Error invalid_argument(std::string m) {
    return {ErrorKind::InvalidArgument, std::move(m)};
  }
  static Error not_found(std::string m) { return {ErrorKind::NotFound, std::move(m)}; }
  static Error conflict(std::string m) { return {ErrorKind::Conflict, std::move(m)}; }
  static Error unavailable(std::string m) { return {ErrorKind::Unavailable, std::move(m)}; }
  static Error internal(std::string m) { return {ErrorKind::Internal, std::move(m)}; }

  bool is(ErrorKind k) const { return kind == k; }
  bool operator==(const Error&) const = default;
};

// Writes the text; for test failure messages and other streams.
std::ostream& operator<<(std::ostream& out, const Error& error);

template <typename T>
using Result = std::expected<T, Error>;

}  // namespace zelk::protocol

// Log lines show an error as its text.
template <>
struct fmt::formatter<zelk::protocol::Error> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const zelk::protocol::Error& error, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(error.text, ctx);
  }
};

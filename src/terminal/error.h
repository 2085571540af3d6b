#pragma once
// The error of every terminal-session operation: a kind and its detail, shown as a fixed
// prefix followed by the detail.
#include <string>

namespace zelk::terminal {

struct ConptyError {
  enum class Kind { PseudoConsole, Spawn, Io, SessionNotFound, Internal };
  Kind kind = Kind::Internal;
  std::string detail;

  static ConptyError pseudo_console(std::string d) { return {Kind::PseudoConsole, std::move(d)}; }
  static ConptyError spawn(std::string d) { return {Kind::Spawn, std::move(d)}; }
  static ConptyError io(std::string d) { return {Kind::Io, std::move(d)}; }
  static ConptyError session_not_found(std::string d) {
    return {Kind::SessionNotFound, std::move(d)};
  }
  static ConptyError internal(std::string d) { return {Kind::Internal, std::move(d)}; }

  // "Failed to create pseudo console: ", "Failed to spawn shell: ", "I/O error: ",
  // "Session not found: " or "Internal error: ", followed by the detail.
  std::string display() const;

  bool operator==(const ConptyError&) const = default;
};

}  // namespace zelk::terminal

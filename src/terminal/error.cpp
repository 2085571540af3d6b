/*
 * Turns a terminal error into its display text, choosing the prefix by kind.
 */
#include "terminal/error.h"

namespace zelk::terminal {

std::string ConptyError::display() const {
  switch (kind) {
    case Kind::PseudoConsole:
      return "Failed to create pseudo console: " + detail;
    case Kind::Spawn:
      return "Failed to spawn shell: " + detail;
    case Kind::Io:
      return "I/O error: " + detail;
    case Kind::SessionNotFound:
      return "Session not found: " + detail;
    case Kind::Internal:
      return "Internal error: " + detail;
  }
  // Reached only by a kind outside the enumerators, which shows its bare detail.
  return detail;
}

}  // namespace zelk::terminal

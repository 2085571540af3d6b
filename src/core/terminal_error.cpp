/*
 * Turns a terminal session's error into a protocol error with the same display text:
 * SessionNotFound becomes NotFound, every other kind Failed.
 */
#include "core/terminal_error.h"

namespace zelk::core {

protocol::Error terminal_error(const terminal::ConptyError& error) {
  using Kind = terminal::ConptyError::Kind;
  const protocol::ErrorKind kind = error.kind == Kind::SessionNotFound
                                       ? protocol::ErrorKind::NotFound
                                       : protocol::ErrorKind::Failed;
  return {kind, error.display()};
}

}  // namespace zelk::core

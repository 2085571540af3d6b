#pragma once
// A terminal-session error as the front end sees it: its display text, with the kind that
// lets callers tell a session that is gone from other failures.
#include "protocol/error.h"
#include "terminal/error.h"

namespace zelk::core {

protocol::Error terminal_error(const terminal::ConptyError& error);

}  // namespace zelk::core

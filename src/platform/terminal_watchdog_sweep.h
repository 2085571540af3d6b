#pragma once
// The watchdog's own work, shared by the small `zelk-terminal-watchdog` program and the
// fork the host falls back to when that program is missing.
#include <string_view>

namespace zelk::platform {

// Waits for the end of standard input (the host's pipe), then kills every process whose
// environment carries `tag_prefix` and everything in their sessions, sparing the session
// `spared_session`, and ends the process.
[[noreturn]] void sweep_terminals_after_host(std::string_view tag_prefix, int spared_session);

}  // namespace zelk::platform

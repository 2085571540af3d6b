#pragma once
// How long a command the agent runs through zelk_terminal_exec may take as a child process.
#include <chrono>
#include <optional>

namespace zelk::host {

// `ZELK_TERMINAL_EXEC_TIMEOUT_MS`: a whole number of milliseconds from 1 up, for tests that
// need to reach the time-out quickly. Anything else gives none.
std::optional<std::chrono::milliseconds> terminal_exec_timeout_override();

// The override can only shorten the runner's limit, never lengthen it.
std::chrono::nanoseconds terminal_exec_timeout(std::chrono::nanoseconds limit,
                                               std::optional<std::chrono::milliseconds> override);

}  // namespace zelk::host

#pragma once
// Watching for and collecting the end of a child process.
#include <expected>
#include <optional>

namespace zelk::platform {

// Whether child `pid` has ended, without reaping it: it stays a zombie, so its id (which
// also names its process group) cannot be reused meanwhile. None while it runs, else its
// exit code, 128 plus the signal number for a death by signal. The error is an errno value.
std::expected<std::optional<int>, int> peek_exit(int pid);

// Waits for child `pid` to end and reaps it: its wait status, or an errno value.
std::expected<int, int> reap(int pid);

// Ends child `pid` at once and reaps it: its whole process group (a wrapper such as `sh -c`
// may have started the real program as its own child) and the child itself, should it have
// left that group, so the wait always ends.
void kill_and_reap(int pid);

}  // namespace zelk::platform

#pragma once
// The signals that ask the host to stop (SIGTERM from a front end that ends it, SIGHUP at
// logout, SIGINT from a terminal) turned into a descriptor, so the host stops the same
// orderly way as at the end of its input instead of dying with its terminals' jobs alive.
#include "platform/unique_fd.h"

namespace zelk::platform {

// Blocks SIGTERM, SIGHUP and SIGINT in the calling thread, and so in every thread started
// after it: call before any thread starts. Children start with no signal blocked. Answers
// a descriptor that turns readable once one of them arrives (none where the kernel refuses).
UniqueFd take_stop_signals();

// Whether `fd` (from take_stop_signals) holds a signal; takes it.
bool stop_signal_arrived(int fd);

}  // namespace zelk::platform

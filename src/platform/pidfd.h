#pragma once
// Process descriptors: a child's exit seen through poll instead of by polling waitid.
#include <chrono>

#include "platform/unique_fd.h"

namespace zelk::platform {

// A close-on-exec descriptor that becomes readable once `pid` has exited. Not open where
// the kernel has no pidfd_open; the caller then polls for the exit.
UniqueFd open_pidfd(int pid);

// Waits up to `timeout` for the process behind `pidfd` to exit.
void wait_pidfd(const UniqueFd& pidfd, std::chrono::milliseconds timeout);

}  // namespace zelk::platform

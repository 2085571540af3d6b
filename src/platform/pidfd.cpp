/*
 * Turns a pid into a descriptor by a raw system call and polls it; the wait reports nothing, so
 * the caller must check for the exit itself.
 */
#include "platform/pidfd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zelk::platform {

UniqueFd open_pidfd(int pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return UniqueFd(static_cast<int>(fd));
  }
#endif
  (void)pid;
  return UniqueFd();
}

void wait_pidfd(const UniqueFd& pidfd, std::chrono::milliseconds timeout) {
  pollfd fd{pidfd.get(), POLLIN, 0};
  ::poll(&fd, 1, static_cast<int>(timeout.count()));
}

}  // namespace zelk::platform

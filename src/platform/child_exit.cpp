#include "platform/child_exit.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/adopted_children.h"

namespace zelk::platform {

std::expected<std::optional<int>, int> peek_exit(int pid) {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) break;
    if (errno == EINTR) continue;
    return std::unexpected(errno);
  }
  // One value built first and returned once: g++ 12 at -O3 mistakes the expected's
  // construction from a temporary optional for a read of uninitialised memory.
  std::optional<int> code;
  if (info.si_pid != 0) code = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  return std::expected<std::optional<int>, int>(std::in_place, code);
}

std::expected<int, int> reap(int pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) {
      forget_owned_child(pid);
      return status;
    }
    if (errno != EINTR) {
      if (errno == ECHILD) forget_owned_child(pid);
      return std::unexpected(errno);
    }
  }
}

void kill_and_reap(int pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  (void)reap(pid);
}

}  // namespace zelk::platform

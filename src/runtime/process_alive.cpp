#include "runtime/process_alive.h"

#include <errno.h>
#include <signal.h>

namespace zelk::runtime {

bool process_alive(int pid) {
  // Signal 0 only checks; EPERM means it runs under another user.
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

}  // namespace zelk::runtime

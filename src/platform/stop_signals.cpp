#include "platform/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace zelk::platform {
namespace {

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

UniqueFd take_stop_signals() {
  const sigset_t set = stop_set();
  UniqueFd fd(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  // Without the descriptor the signals keep their default action: blocking them would only
  // make the host deaf to them.
  if (fd.open()) ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return fd;
}

bool stop_signal_arrived(int fd) {
  signalfd_siginfo info;
  for (;;) {
    const ssize_t n = ::read(fd, &info, sizeof info);
    if (n == static_cast<ssize_t>(sizeof info)) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace zelk::platform

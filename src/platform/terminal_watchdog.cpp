#include "platform/terminal_watchdog.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/process_sessions.h"
#include "platform/pty.h"

namespace zelk::platform {
namespace {

// A process may fork while the watchdog looks; it looks again until nothing is left.
constexpr int kSweepRounds = 200;

// Standard input is the pipe; nothing else of the host's stays open, above all not its
// standard output, which the front end reads until the host's end.
void detach_descriptors(int pipe_read) {
  ::dup2(pipe_read, STDIN_FILENO);
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
  }
  ::close_range(3, ~0U, 0);
}

[[noreturn]] void watch(int host_pid, int spared_session) {
  // Only the end of the pipe says the host is gone; a failed read cannot tell, and then
  // nothing is killed.
  for (char byte;;) {
    const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 0) break;
    if (n < 0 && errno != EINTR) ::_exit(1);
  }
  const std::string prefix = terminal_tag_prefix(host_pid);
  for (int round = 0; round < kSweepRounds; ++round) {
    const auto left = live_processes_tagged(prefix, spared_session);
    if (left.empty()) break;
    for (int pid : left) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::_exit(0);
}

}  // namespace

bool start_terminal_watchdog() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  const int host = ::getpid();
  const int host_session = ::getsid(0);
  const pid_t middle = ::fork();
  if (middle < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (middle == 0) {
    // A session of its own, so a signal to the host's group or a hang-up of its terminal
    // does not reach the watchdog; the middle process ends at once, leaving the watchdog
    // to init.
    ::setsid();
    if (::fork() == 0) {
      ::chdir("/");
      detach_descriptors(fds[0]);
      watch(host, host_session);
    }
    ::_exit(0);
  }
  ::close(fds[0]);
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  // The write end stays open, unwritten, for the life of the host: its close at the
  // host's end is the watchdog's signal. Close-on-exec keeps it out of every child.
  (void)fds[1];
  return true;
}

}  // namespace zelk::platform

#include "platform/terminal_watchdog_sweep.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/process_sessions.h"

namespace zelk::platform {
namespace {

// A process may fork while the watchdog looks; it looks again until nothing is left.
constexpr int kSweepRounds = 200;

}  // namespace

void sweep_terminals_after_host(std::string_view tag_prefix, int spared_session) {
  // Only the end of the pipe says the host is gone; a failed read cannot tell, and then
  // nothing is killed.
  for (char byte;;) {
    const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 0) break;
    if (n < 0 && errno != EINTR) ::_exit(1);
  }
  for (int round = 0; round < kSweepRounds; ++round) {
    const auto left = live_processes_tagged(tag_prefix, spared_session);
    if (left.empty()) break;
    for (int pid : left) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::_exit(0);
}

}  // namespace zelk::platform

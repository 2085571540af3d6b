// zelk-terminal-watchdog <tag-prefix> <spared-session>: started by the host with its pipe
// as standard input. It leaves the host's children at once (the host waits for that) and
// sweeps the host's terminals when the pipe ends.
#include <unistd.h>

#include <charconv>
#include <string_view>

#include "platform/terminal_watchdog_sweep.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string_view prefix = argv[1];
  const std::string_view session = argv[2];
  int spared_session = 0;
  if (std::from_chars(session.data(), session.data() + session.size(), spared_session).ec !=
      std::errc{})
    return 2;
  // The host waits for this process; its child, adopted by init, is the watchdog.
  const pid_t watchdog = ::fork();
  if (watchdog < 0) return 1;
  if (watchdog > 0) return 0;
  ::chdir("/");
  zelk::platform::sweep_terminals_after_host(prefix, spared_session);
}

#pragma once
// What the host's terminals started ends with the host even when the host is killed
// outright (SIGKILL, the out-of-memory killer) and has no time for its orderly stop. A
// small watchdog process, started by the host at start (the `zelk-terminal-watchdog`
// program beside the host's executable, else a fork of the host), waits for the host's end
// on a pipe only the host holds open, then kills every process carrying the tag of the
// host's terminals (platform/pty.h) and everything in their sessions. It is not the host's
// child, so it never shows among the host's children.
namespace zelk::platform {

// Call first thing in the program, while it has one thread, before it blocks signals or
// becomes a subreaper. Answers false when no watchdog could be started.
bool start_terminal_watchdog();

}  // namespace zelk::platform

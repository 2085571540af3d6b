#pragma once
// Pseudo terminals for terminal sessions. The shell starts as the leader of a session of
// its own with the terminal as its controlling tty; the host keeps the master side,
// non-blocking, and ends the whole session (hang-up, then kill) when it lets go.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/unique_fd.h"
#include "platform/waker.h"

namespace zelk::platform {

// The start of the tag that every terminal of host `host_pid` puts in the environment of
// what it starts ("NAME=<pid>-"; each terminal adds its own number).
std::string terminal_tag_prefix(int host_pid);

// A fresh tag of this host ("NAME=<pid>-<n>") as a change to a child's environment. What
// carries one, and all it starts, the terminal watchdog ends when the host is killed
// outright.
EnvChange next_terminal_tag_change();

struct PtySpawnOptions {
  std::string program;             // a path, or a bare name looked up on PATH
  std::vector<std::string> args;   // after the program
  std::optional<std::string> cwd;  // none: the host's own
  // Changes to the host's environment; a PATH set here is also where a bare program is
  // looked for. TERM is xterm-256color unless the result has one.
  std::vector<EnvChange> env;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
};

struct PtySpawnError {
  enum class Kind {
    Terminal,  // the pseudo terminal could not be set up; detail names the failing step
    Exec,      // the program could not be started; detail is the system's error text
  };
  Kind kind = Kind::Terminal;
  std::string detail;
};

struct PtyRead {
  enum class Status { Data, WouldBlock, End, Error };
  Status status = Status::WouldBlock;
  std::size_t size = 0;  // bytes read, with Data
  std::string error;     // with Error
};

struct PtyWrite {
  enum class Status { Written, WouldBlock, Error };
  Status status = Status::WouldBlock;
  std::size_t size = 0;  // bytes written, with Written (never 0)
  std::string error;     // with Error
};

struct PtyReady {
  bool readable = false;      // output (or its end) can be read
  bool writable = false;      // input can be written (asked for only with want_write)
  bool child_exited = false;  // the shell has ended (it is not reaped yet)
  bool woken = false;         // the waker fired
};

// How long a hung-up shell gets to leave on its own before the whole session is killed.
inline constexpr std::chrono::milliseconds kHangupGrace{100};

class Pty {
 public:
  // Opens a pseudo terminal of the given size and starts the program on it. An exec
  // failure (missing program, bad working folder) is reported here and leaves no child.
  static std::expected<Pty, PtySpawnError> spawn(const PtySpawnOptions& options);

  Pty(Pty&& other) noexcept;
  Pty& operator=(Pty&& other) noexcept;
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty();  // terminate(), then closes the master

  int pid() const { return pid_; }

  PtyRead read(std::span<char> buffer);
  PtyWrite write(std::string_view bytes);
  // TIOCSWINSZ on the master; the error is the system's text.
  std::expected<void, std::string> resize(std::uint16_t cols, std::uint16_t rows);

  // Blocks until something is ready or the timeout passes (none: no timeout).
  PtyReady wait(bool want_write, const Waker* waker,
                std::optional<std::chrono::milliseconds> timeout);

  // Polls the shell without blocking: none while it runs, else its exit code (128 plus
  // the signal number for a death by signal). Only this one child is ever waited for.
  std::expected<std::optional<int>, std::string> try_wait();
  // try_wait, waiting up to `timeout` for the shell to end.
  std::expected<std::optional<int>, std::string> wait_exit(std::chrono::milliseconds timeout);

  // Ends every process of the shell's session and process group: hang-up, a short
  // grace for the shell to leave, then kill; reaps the shell. Processes that left the
  // session but carry the terminal's tag in their environment are killed with the rest
  // (they come back to the host when it is a child subreaper). Safe to call again.
  // A longer grace lets a test see the shell act on the hang-up on a loaded machine.
  void terminate(std::chrono::milliseconds hangup_grace = kHangupGrace);

 private:
  Pty() = default;
  UniqueFd master_;
  int pid_ = -1;
  UniqueFd pidfd_;      // not open where the kernel has no pidfd_open; exits are then polled
  std::string marker_;  // "NAME=VALUE" in the environment of everything the shell starts
  bool reaped_ = false;
  std::optional<int> exit_code_;
};

}  // namespace zelk::platform

#pragma once
// Starting a shell on a pseudo terminal.
#include <cstdint>
#include <memory>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/pty.h"
#include "terminal/error.h"
#include "terminal/session_info.h"
#include "terminal/shell_kind.h"

namespace spdlog {
class logger;
}

namespace zelk::terminal {

struct SpawnRequest {
  ShellKind shell;
  std::optional<std::string> executable;  // none: default_shell_executable(shell)
  std::vector<std::string> args;
  std::optional<std::string> cwd;  // none: the host's own working folder
  // Laid over the host's environment; empty: the host's environment unchanged.
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::string> profile_id;  // copied into SessionInfo only
  std::uint16_t cols = 120;
  std::uint16_t rows = 40;
};

// A started shell, not yet owned by a session actor.
struct PtySession {
  SessionInfo info;
  platform::Pty pty;
};

// Resolves the program (a Windows default program becomes this machine's one), opens the
// pseudo terminal and starts the shell. Failures: PseudoConsole with the failing step, or
// Spawn with "<command line>: <system error>", or with "<command line>: working folder
// <folder>: <system error>" when the folder cannot be entered.
// Logs "ConPTY session spawned" on success.
std::expected<PtySession, ConptyError> spawn_pty_session(const SpawnRequest& request);

// The program followed by the arguments, each quoted by the usual Windows command-line
// rules, joined by single spaces. Used for display and logs; the program itself gets its
// arguments as an argument vector, never through a shell.
std::string build_command_line(std::string_view program, const std::vector<std::string>& args);

// The log of terminal sessions (starts, resizes, ends). Its target keeps the name the
// workbench's logs know these lines by, from the Windows pseudo console they began on: log
// filters and readers of old logs look for it there. Here it is a POSIX pseudo terminal.
std::shared_ptr<spdlog::logger> terminal_session_log();

}  // namespace zelk::terminal

/*
 * Starts a shell on a pseudo terminal and describes it for the rest of the program.
 * spawn_pty_session resolves the program, passes it with its arguments to platform::Pty, and on
 * success pairs the terminal with a SessionInfo. The quoted command line serves error messages and
 * the log only.
 */
#include "terminal/spawn.h"

#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"
#include "runtime/logging.h"
#include "text/utf8.h"

namespace zelk::terminal {
namespace {

bool needs_quotes(std::string_view arg) {
  if (arg.empty()) return true;
  for (char32_t c : text::to_code_points(arg))
    if (c == '"' || text::is_white_space(c)) return true;
  return false;
}

// Backslashes are counted and held back, because their meaning depends on what follows: before a
// quote or the closing quote they must be doubled, elsewhere they stay as they are. Text without
// quotes or white space is copied untouched.
void append_quoted(std::string& out, std::string_view text) {
  if (!needs_quotes(text)) {
    out += text;
    return;
  }
  out += '"';
  std::size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
}

// Why the working folder cannot be entered, or none when it can. The start of a shell fails
// the same way for a missing folder as for a missing program; this tells the two apart.
std::optional<int> folder_fault(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // On a folder, execute permission is the right to enter it.
  if (::access(folder.c_str(), X_OK) != 0) return errno;
  return std::nullopt;
}

}  // namespace

std::string build_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string out;
  append_quoted(out, program);
  for (const auto& arg : args) {
    out += ' ';
    append_quoted(out, arg);
  }
  return out;
}

std::expected<PtySession, ConptyError> spawn_pty_session(const SpawnRequest& request) {
  std::string program = local_shell_program(
      request.executable ? *request.executable : default_shell_executable(request.shell));
  const std::string command_line = build_command_line(program, request.args);

  platform::PtySpawnOptions options;
  options.program = program;
  options.args = request.args;
  options.cwd = request.cwd;
  options.env.assign(request.env.begin(), request.env.end());
  options.cols = request.cols;
  options.rows = request.rows;
  auto pty = platform::Pty::spawn(options);
  if (!pty) {
    if (pty.error().kind == platform::PtySpawnError::Kind::Exec) {
      if (request.cwd) {
        // Checked only after a failed start, to choose the message; a folder without fault leaves
        // the program's own error to be reported.
        if (auto fault = folder_fault(*request.cwd))
          return std::unexpected(ConptyError::spawn(command_line + ": working folder " +
                                                    *request.cwd + ": " +
                                                    platform::os_error_text_with_code(*fault)));
      }
      return std::unexpected(ConptyError::spawn(command_line + ": " + pty.error().detail));
    }
    return std::unexpected(ConptyError::pseudo_console(pty.error().detail));
  }

  SessionInfo info;
  info.session_id = text::Uuid::new_v4();
  info.shell = request.shell;
  info.profile_id = request.profile_id;
  // Records the resolved program, which can differ from the one requested.
  info.executable = program;
  info.args = request.args;
  info.cwd = request.cwd;
  info.cols = request.cols;
  info.rows = request.rows;
  info.pid = static_cast<std::uint32_t>(pty->pid());
  info.running = true;
  // Arguments may carry secrets (an API key on the command line): the log gets their count.
  terminal_session_log()->info("ConPTY session spawned session_id={} shell={} arg_count={} pid={}",
             info.session_id.to_string(), build_command_line(program, {}), request.args.size(),
             pty->pid());
  // The terminal is moved out here, so its pid has to be read before this point.
  return PtySession{std::move(info), std::move(*pty)};
}

std::shared_ptr<spdlog::logger> terminal_session_log() {
  return runtime::logger("conpty_manager::session");
}

}  // namespace zelk::terminal

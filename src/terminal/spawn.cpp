#include "terminal/spawn.h"

#include <spdlog/spdlog.h>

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
  std::string program =
      request.executable ? *request.executable : default_shell_executable(request.shell);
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
    if (pty.error().kind == platform::PtySpawnError::Kind::Exec)
      return std::unexpected(ConptyError::spawn(command_line + ": " + pty.error().detail));
    return std::unexpected(ConptyError::pseudo_console(pty.error().detail));
  }

  SessionInfo info;
  info.session_id = text::Uuid::new_v4();
  info.shell = request.shell;
  info.profile_id = request.profile_id;
  info.executable = program;
  info.args = request.args;
  info.cwd = request.cwd;
  info.cols = request.cols;
  info.rows = request.rows;
  info.pid = static_cast<std::uint32_t>(pty->pid());
  info.running = true;
  // Arguments may carry secrets (an API key on the command line): the log gets their count.
  runtime::logger("conpty_manager::session")
      ->info("ConPTY session spawned session_id={} shell={} arg_count={} pid={}",
             info.session_id.to_string(), build_command_line(program, {}), request.args.size(),
             pty->pid());
  return PtySession{std::move(info), std::move(*pty)};
}

}  // namespace zelk::terminal

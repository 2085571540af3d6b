#include "terminal/spawn.h"

#include <spdlog/spdlog.h>

#include "runtime/logging.h"

namespace zelk::terminal {
namespace {

// Decodes one UTF-8 sequence at `i`; an ill-formed byte answers itself and advances by one.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  auto bits = [&](std::size_t k) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F);
  };
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  if ((b0 & 0xE0) == 0xC0 && cont(1)) {
    char32_t c = (static_cast<char32_t>(b0 & 0x1F) << 6) | bits(1);
    i += 2;
    return c;
  }
  if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    char32_t c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2);
    i += 3;
    return c;
  }
  if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    char32_t c =
        (static_cast<char32_t>(b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
    i += 4;
    return c;
  }
  ++i;
  return b0;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool needs_quotes(std::string_view text) {
  if (text.empty()) return true;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = next_code_point(text, i);
    if (c == '"' || is_unicode_space(c)) return true;
  }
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
  runtime::logger("conpty_manager::session")
      ->info("ConPTY session spawned session_id={} shell={} pid={}", info.session_id.to_string(),
             command_line, pty->pid());
  return PtySession{std::move(info), std::move(*pty)};
}

}  // namespace zelk::terminal

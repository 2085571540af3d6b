#pragma once
// The kinds of shell a terminal runs, their names and their default programs.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::terminal {

struct ShellKind {
  enum class Tag { PowerShell, Cmd, Wsl, GitBash, Custom };
  Tag tag = Tag::PowerShell;
  std::string custom;  // the program text; only with Custom

  static ShellKind powershell() { return {Tag::PowerShell, {}}; }
  static ShellKind cmd() { return {Tag::Cmd, {}}; }
  static ShellKind wsl() { return {Tag::Wsl, {}}; }
  static ShellKind git_bash() { return {Tag::GitBash, {}}; }
  static ShellKind custom_text(std::string text) { return {Tag::Custom, std::move(text)}; }

  bool operator==(const ShellKind&) const = default;
};

// "powershell", "cmd", "wsl", "git-bash", or the Custom text.
std::string shell_kind_name(const ShellKind& kind);

// None gives PowerShell; "powershell"/"pwsh", "cmd", "wsl", "git-bash"/"bash" (ASCII case
// ignored) give their kinds; any other text gives Custom holding it ASCII-lower-cased.
ShellKind parse_shell_kind(std::optional<std::string_view> name);

// The program started when a request names none. On this machine: PowerShell runs pwsh
// when it is on PATH, else the login shell ($SHELL, else /bin/sh); GitBash runs bash; Cmd
// and Wsl run cmd.exe and wsl.exe (found on PATH, or the start fails); Custom its text.
std::string default_shell_executable(const ShellKind& kind);

// The program to start here for `program`. The default program of a kind on Windows
// ("powershell.exe", "cmd.exe", "wsl.exe", "C:\Program Files\Git\bin\bash.exe"; ASCII case
// ignored), as stored terminals and snapshots made there name it, becomes this machine's
// default program of that kind; any other program is kept as it is.
std::string local_shell_program(std::string_view program);

// JSON form: "PowerShell", "Cmd", "Wsl", "GitBash", or {"Custom": text}.
void to_json(nlohmann::json& j, const ShellKind& kind);
void from_json(const nlohmann::json& j, ShellKind& kind);  // throws nlohmann::json errors

}  // namespace zelk::terminal

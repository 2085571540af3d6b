/*
 * Converts a shell choice between three forms: the short lower-case names used for input and
 * display, the tagged JSON form, and the program to launch. The two text forms are separate
 * vocabularies, so "git-bash" parses as a name but is rejected as JSON, where the spelling is
 * "GitBash". Launching goes through one table of defaults, which the mapping of Windows program
 * names also uses. The functions keep no mutable state and can be called in any order.
 */
#include "terminal/shell_kind.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/executables.h"
#include "text/ascii.h"

namespace zelk::terminal {

std::string shell_kind_name(const ShellKind& kind) {
  switch (kind.tag) {
    case ShellKind::Tag::PowerShell:
      return "powershell";
    case ShellKind::Tag::Cmd:
      return "cmd";
    case ShellKind::Tag::Wsl:
      return "wsl";
    case ShellKind::Tag::GitBash:
      return "git-bash";
    case ShellKind::Tag::Custom:
      return kind.custom;
  }
  return kind.custom;
}

// An absent name means PowerShell, but an empty one becomes a custom kind with empty text. Aliases
// collapse: "PWSH" comes back from shell_kind_name as "powershell".
ShellKind parse_shell_kind(std::optional<std::string_view> name) {
  if (!name) return ShellKind::powershell();
  std::string lower = text::ascii_lower(*name);
  if (lower == "powershell" || lower == "pwsh") return ShellKind::powershell();
  if (lower == "cmd") return ShellKind::cmd();
  if (lower == "wsl") return ShellKind::wsl();
  if (lower == "git-bash" || lower == "bash") return ShellKind::git_bash();
  // The custom text is the lower-cased copy, so "Fish" is kept as "fish"; from_json keeps the case
  // it reads.
  return ShellKind::custom_text(std::move(lower));
}

std::string default_shell_executable(const ShellKind& kind) {
  switch (kind.tag) {
    case ShellKind::Tag::PowerShell: {
      // getenv gives null for an unset variable, hence the checks before use. The order is pwsh if
      // PATH has it, then a non-empty SHELL, then /bin/sh.
      const char* path = std::getenv("PATH");
      if (path && platform::find_executable_in_path("pwsh", path)) return "pwsh";
      const char* shell = std::getenv("SHELL");
      if (shell && *shell) return shell;
      return "/bin/sh";
    }
    case ShellKind::Tag::Cmd:
      return "cmd.exe";
    case ShellKind::Tag::Wsl:
      return "wsl.exe";
    case ShellKind::Tag::GitBash:
      return "bash";
    case ShellKind::Tag::Custom:
      return kind.custom;
  }
  return kind.custom;
}

// Only a whole-string match, ignoring ASCII case, is replaced: "PowerShell.EXE" becomes pwsh or
// its fallback, while a full path to powershell.exe is returned exactly as given.
std::string local_shell_program(std::string_view program) {
  struct WindowsDefault {
    std::string_view program;  // lower case
    ShellKind kind;
  };
  static const WindowsDefault kDefaults[] = {
      {"powershell.exe", ShellKind::powershell()},
      {"cmd.exe", ShellKind::cmd()},
      {"wsl.exe", ShellKind::wsl()},
      {"c:\\program files\\git\\bin\\bash.exe", ShellKind::git_bash()},
  };
  const std::string lower = text::ascii_lower(program);
  for (const auto& d : kDefaults)
    if (lower == d.program) return default_shell_executable(d.kind);
  return std::string(program);
}

void to_json(nlohmann::json& j, const ShellKind& kind) {
  switch (kind.tag) {
    case ShellKind::Tag::PowerShell:
      j = "PowerShell";
      return;
    case ShellKind::Tag::Cmd:
      j = "Cmd";
      return;
    case ShellKind::Tag::Wsl:
      j = "Wsl";
      return;
    case ShellKind::Tag::GitBash:
      j = "GitBash";
      return;
    case ShellKind::Tag::Custom:
      j = nlohmann::json{{"Custom", kind.custom}};
      return;
  }
}

// Matching is case-sensitive, and kind is assigned only once the input is accepted, so a throw
// leaves it as it was.
void from_json(const nlohmann::json& j, ShellKind& kind) {
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    if (s == "PowerShell")
      kind = ShellKind::powershell();
    else if (s == "Cmd")
      kind = ShellKind::cmd();
    else if (s == "Wsl")
      kind = ShellKind::wsl();
    else if (s == "GitBash")
      kind = ShellKind::git_bash();
    else
      throw nlohmann::json::type_error::create(302, "unknown variant `" + s + "`", &j);
    return;
  }
  // An extra key beside "Custom" is refused, and a value that isn't a string makes get throw.
  if (j.is_object() && j.size() == 1 && j.contains("Custom")) {
    kind = ShellKind::custom_text(j.at("Custom").get<std::string>());
    return;
  }
  throw nlohmann::json::type_error::create(302, "invalid shell kind", &j);
}

}  // namespace zelk::terminal

/*
 * Fits a shell's argument list to its kind before launch. apply_shell_launch_args picks the edits
 * by kind: PowerShell may gain a banner switch, PowerShell and cmd lose encoding set-up commands,
 * WSL receives its folder as an argument, and other kinds stay as they are. The edits are made in
 * place and report no error. carries_utf8_setup only inspects a list, and normalize_shell_path
 * works on the text alone.
 */
#include "core/shell_args.h"

#include <algorithm>
#include <filesystem>

#include "terminal/shell_kind.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::core {
namespace {

constexpr std::string_view kProviderPrefix = "Microsoft.PowerShell.Core\\FileSystem::";

bool equals_ignore_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::ascii_lower(a) == text::ascii_lower(b);
}

bool sets_output_encoding(std::string_view arg) {
  return arg.find("UTF8Encoding") != std::string_view::npos ||
         arg.find("OutputEncoding") != std::string_view::npos ||
         arg.find("chcp 65001") != std::string_view::npos;
}

bool runs_chcp_utf8(std::string_view arg) {
  return text::ascii_lower(arg).find("chcp 65001") != std::string::npos;
}

// The kind says PowerShell, but on this platform that kind falls back to the login shell
// when pwsh is missing; a banner switch would then be an unknown option that kills it.
bool runs_powershell(const TerminalSpawnSpec& spec) {
  const std::string program =
      spec.executable ? *spec.executable : terminal::default_shell_executable(spec.shell);
  // Taking the lower-cased stem lets "/usr/bin/pwsh" and "PowerShell.exe" both match, while a
  // login shell such as "/bin/zsh" does not.
  const std::string stem = text::ascii_lower(std::filesystem::path(program).stem().string());
  return stem == "pwsh" || stem == "powershell";
}

void apply_wsl_cd(TerminalSpawnSpec& spec) {
  if (!spec.cwd) return;
  const std::string cwd = text::decode_utf8_lossy(*spec.cwd);
  if (cwd.empty()) return;
  auto& args = spec.args;
  // A "--cd" already in the list wins over spec.cwd; this also keeps a second pass from adding the
  // pair again.
  if (std::find(args.begin(), args.end(), "--cd") != args.end()) return;
  auto dist = std::find(args.begin(), args.end(), "--distribution");
  if (dist == args.end()) {
    args.insert(args.begin(), {"--cd", cwd});
    return;
  }
  // The pair goes after the distribution's name: with "--distribution" at index 0 it lands at
  // index 2. The min covers a list that ends in "--distribution" with no name, where +2 would
  // point past the end.
  const std::size_t at = std::min<std::size_t>(dist - args.begin() + 2, args.size());
  args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), {"--cd", cwd});
}

}  // namespace

std::string normalize_shell_path(std::string_view path) {
  std::string_view trimmed = text::trim_whitespace(path);
  // Trimming comes first, since leading white space would hide the prefix.
  if (trimmed.starts_with(kProviderPrefix)) trimmed.remove_prefix(kProviderPrefix.size());
  return std::string(trimmed);
}

void strip_utf8_setup_args(std::vector<std::string>& args) {
  auto flag = std::find_if(args.begin(), args.end(), [](const std::string& a) {
    return equals_ignore_case(a, "-c") || equals_ignore_case(a, "-command");
  });
  if (flag != args.end() && flag + 1 != args.end() && sets_output_encoding(*(flag + 1))) {
    // An index is kept because erase invalidates the iterator. For {"-NoLogo", "-NoExit",
    // "-Command", set-up} it is 2: the last two entries go, then "-NoExit" at index 1, leaving
    // {"-NoLogo"}.
    auto at = flag - args.begin();
    args.erase(flag, flag + 2);
    if (at > 0 && equals_ignore_case(args[at - 1], "-noexit")) args.erase(args.begin() + at - 1);
  }

  auto k = std::find_if(args.begin(), args.end(),
                        [](const std::string& a) { return equals_ignore_case(a, "/k"); });
  if (k != args.end() && k + 1 != args.end() && runs_chcp_utf8(*(k + 1))) args.erase(k, k + 2);
}

bool carries_utf8_setup(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return a.find("UTF8Encoding") != std::string::npos ||
           a.find("OutputEncoding") != std::string::npos || runs_chcp_utf8(a);
  });
}

void apply_shell_launch_args(TerminalSpawnSpec& spec) {
  using Tag = terminal::ShellKind::Tag;
  switch (spec.shell.tag) {
    case Tag::PowerShell: {
      const bool has_nologo = std::any_of(spec.args.begin(), spec.args.end(), [](const auto& a) {
        return equals_ignore_case(a, "-nologo");
      });
      // Placed at the front because PowerShell takes whatever follows "-Command" as command text,
      // so a switch added at the end could be swallowed.
      if (!has_nologo && runs_powershell(spec)) spec.args.insert(spec.args.begin(), "-NoLogo");
      strip_utf8_setup_args(spec.args);
      break;
    }
    case Tag::Cmd:
      strip_utf8_setup_args(spec.args);
      break;
    case Tag::Wsl:
      apply_wsl_cd(spec);
      break;
    case Tag::GitBash:
    case Tag::Custom:
      break;
  }
}

}  // namespace zelk::core

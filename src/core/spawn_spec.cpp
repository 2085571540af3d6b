/*
 * Turns loose launch fields into a checked TerminalSpawnSpec, or an error text.
 * build_terminal_spawn_spec serves new requests and chooses between a named profile, the caller's
 * own fields, the default profile and a fallback; restart_spec_for_surface starts from a surface's
 * stored state instead. Both paths end in validate_spawn_fields, which settles the kind, folder
 * and size and then adjusts the arguments. shell_display_name stands apart and derives a short
 * label from a profile id or kind.
 */
#include "core/spawn_spec.h"

#include <algorithm>

#include "text/ascii.h"
#include "text/blank.h"

namespace zelk::core {
namespace {

// The result points into `list`, so the caller must keep that list alive while using it. Ids match
// without regard to ASCII case, and the first match wins.
const terminal::ShellProfile* find_profile(const terminal::ShellProfileList& list,
                                           std::string_view id) {
  const std::string wanted = text::ascii_lower(id);
  for (const auto& profile : list.profiles) {
    if (text::ascii_lower(profile.id) == wanted) return &profile;
  }
  return nullptr;
}

// Only the folder and size come from the request; program, arguments and kind are the profile's.
// The id is taken from the profile too, so the spec carries the list's spelling rather than the
// caller's.
Result<TerminalSpawnSpec> spec_from_profile(const terminal::ShellProfile& profile,
                                            const SpawnInputs& inputs) {
  SpawnInputs from_profile;
  from_profile.profile_id = profile.id;
  from_profile.executable = profile.executable;
  from_profile.args = profile.args;
  from_profile.cwd = inputs.cwd;
  from_profile.cols = inputs.cols;
  from_profile.rows = inputs.rows;
  return validate_spawn_fields(from_profile, profile.kind);
}

// The last path component without its extension; both separators count, since stored
// program texts may come from either platform.
std::string file_stem(std::string_view text) {
  const auto slash = text.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (name == "." || name == "..") return {};
  const auto dot = name.rfind('.');
  // A dot at the start is part of the name, so ".sh" stays whole while "C:\Tools\nu.exe" gives
  // "nu".
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  return std::string(name);
}

std::optional<std::string> display_name_from_profile(const std::string& profile_id) {
  const std::string id = text::ascii_lower(profile_id);
  auto contains = [&](std::string_view part) { return id.find(part) != std::string::npos; };
  // The tests run in order and the first match wins; an id that matches none gives no name, and
  // the caller falls back to the shell kind.
  if (contains("powershell-7") || id == "pwsh") return "pwsh";
  if (contains("windows-powershell") || contains("powershell-5")) return "powershell";
  if (id == "cmd" || contains("command")) return "cmd";
  if (contains("git-bash") || id == "bash") return "bash";
  if (id == "wsl") return "wsl";
  if (id.starts_with("wsl-")) {
    // Read from the original id, not the lower-cased copy, to keep the distribution's capitals:
    // "wsl-My-Distro" becomes "wsl: My Distro".
    std::string_view rest = profile_id;
    while (rest.starts_with("wsl-")) rest.remove_prefix(4);
    std::string name(rest);
    std::replace(name.begin(), name.end(), '-', ' ');
    return "wsl: " + name;
  }
  return std::nullopt;
}

}  // namespace

terminal::ShellProfile fallback_shell_profile() {
  terminal::ShellProfile profile;
  profile.id = "windows-powershell-5";
  profile.label = "Windows PowerShell";
  profile.kind = terminal::ShellKind::powershell();
  profile.executable = "powershell.exe";
  return profile;
}

terminal::ShellKind shell_kind_from_name(std::optional<std::string_view> name) {
  return terminal::parse_shell_kind(name);
}

Result<TerminalSpawnSpec> validate_spawn_fields(const SpawnInputs& inputs,
                                                std::optional<terminal::ShellKind> kind) {
  // An unset field passes; only one that is present but blank is refused.
  if (inputs.profile_id && text::is_blank(*inputs.profile_id)) {
    return std::unexpected("shell profile id cannot be empty");
  }
  if (inputs.executable && text::is_blank(*inputs.executable)) {
    return std::unexpected("shell executable cannot be empty");
  }
  TerminalSpawnSpec spec;
  // Order of precedence: the caller's explicit kind, then the shell name, then the executable,
  // then the parser's answer for no name.
  if (kind) {
    spec.shell = std::move(*kind);
  } else if (inputs.shell) {
    spec.shell = shell_kind_from_name(*inputs.shell);
  } else if (inputs.executable) {
    spec.shell = shell_kind_from_name(*inputs.executable);
  } else {
    spec.shell = shell_kind_from_name(std::nullopt);
  }
  if (inputs.cwd) {
    std::string cwd = normalize_shell_path(*inputs.cwd);
    // A folder that is empty after cleaning leaves spec.cwd unset, so no empty "--cd" reaches WSL.
    if (!cwd.empty()) spec.cwd = std::move(cwd);
  }
  if (inputs.args) spec.args = *inputs.args;
  // Sizes out of range are pulled in rather than refused: 5 columns become 20 and 900 become 500.
  spec.cols = inputs.cols ? std::clamp<std::uint16_t>(*inputs.cols, 20, 500) : kDefaultCols;
  spec.rows = inputs.rows ? std::clamp<std::uint16_t>(*inputs.rows, 8, 200) : kDefaultRows;
  spec.profile_id = inputs.profile_id;
  spec.executable = inputs.executable;
  // Must come last: it reads the kind, executable, folder and arguments set above.
  apply_shell_launch_args(spec);
  return spec;
}

Result<TerminalSpawnSpec> build_terminal_spawn_spec(CoreService& service,
                                                    const SpawnInputs& inputs) {
  if (inputs.profile_id) {
    if (text::is_blank(*inputs.profile_id))
      return std::unexpected("shell profile id cannot be empty");
    // Presence alone counts, so even an empty argument list conflicts with a profile id.
    if (inputs.shell || inputs.executable || inputs.args) {
      return std::unexpected("profile_id cannot be combined with shell, executable, or args");
    }
    // Kept in a local because `profile` points into it.
    const auto profiles = service.list_terminal_profiles(false);
    const auto* profile = find_profile(profiles, *inputs.profile_id);
    if (!profile) return std::unexpected("shell profile not found: " + *inputs.profile_id);
    return spec_from_profile(*profile, inputs);
  }
  if (!inputs.shell && !inputs.executable && !inputs.args) {
    const auto profiles = service.list_terminal_profiles(false);
    if (profiles.default_profile_id) {
      // A default id that names no listed profile is not an error; control drops to the fallback
      // below.
      if (const auto* profile = find_profile(profiles, *profiles.default_profile_id)) {
        return spec_from_profile(*profile, inputs);
      }
    }
    // The fallback names Windows PowerShell; here its kind's default program (pwsh, else
    // the login shell) stands in for powershell.exe.
    SpawnInputs fallback = inputs;
    fallback.profile_id = fallback_shell_profile().id;
    return validate_spawn_fields(fallback, terminal::ShellKind::powershell());
  }
  return validate_spawn_fields(inputs, std::nullopt);
}

// The stored profile id is carried along but not looked up, so a profile that has since vanished
// does not block a restart. Arguments that already hold "-NoLogo" or "--cd" do not gain them
// twice.
Result<TerminalSpawnSpec> restart_spec_for_surface(const workspace::TerminalSurfaceState& state) {
  SpawnInputs inputs;
  inputs.shell = state.shell;
  inputs.profile_id = state.profile_id;
  inputs.executable = state.executable;
  inputs.args = state.args;
  inputs.cwd = state.cwd;
  inputs.cols = state.cols;
  inputs.rows = state.rows;
  return validate_spawn_fields(inputs, std::nullopt);
}

std::string shell_display_name(const std::optional<std::string>& profile_id,
                               const terminal::ShellKind& kind) {
  // The profile id goes first because it can say more than the kind, such as "pwsh" against
  // "powershell" or the name of a WSL distribution.
  if (profile_id) {
    if (auto name = display_name_from_profile(*profile_id)) return *name;
  }
  using Tag = terminal::ShellKind::Tag;
  switch (kind.tag) {
    case Tag::PowerShell:
      return "powershell";
    case Tag::Cmd:
      return "cmd";
    case Tag::Wsl:
      return "wsl";
    case Tag::GitBash:
      return "bash";
    case Tag::Custom: {
      std::string stem = file_stem(kind.custom);
      // "/usr/bin/fish" shows as "fish"; a text ending in a separator has no stem and shows as
      // "shell".
      return stem.empty() ? "shell" : stem;
    }
  }
  return "shell";
}

}  // namespace zelk::core

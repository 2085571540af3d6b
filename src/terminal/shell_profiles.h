#pragma once
// Discovery of the shells installed on this machine as ready-to-use profiles.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/shell_kind.h"

namespace zelk::terminal {

enum class ShellProfileSource { Path, StandardInstall, Environment, Wsl, Custom };

struct ShellProfile {
  std::string id;
  std::string label;
  ShellKind kind;
  std::string executable;
  std::vector<std::string> args;
  std::optional<std::string> distro;  // WSL distribution; the key is left out when absent
  ShellProfileSource source = ShellProfileSource::Path;
  bool is_default = false;

  bool operator==(const ShellProfile&) const = default;
};

struct ShellProfileList {
  std::vector<ShellProfile> profiles;  // in discovery order
  std::optional<std::string> default_profile_id;
  std::vector<std::string> warnings;  // in the order they arose
};

// Lists, in this order: the login shell ($SHELL, else /bin/sh), the other shells of
// `shells_file` that exist, PowerShell 7 when pwsh is on PATH, and the WSL profiles when a
// wsl.exe is on PATH. Duplicate ids keep the first. The default is the profile whose id
// matches `preferred` (ASCII case ignored), else the first. Never fails; problems are
// warnings. Tests name a listing of their own in place of the machine's.
ShellProfileList discover_shell_profiles(std::optional<std::string_view> preferred,
                                         const std::string& shells_file = "/etc/shells");

// discover_shell_profiles with ZELK_DEFAULT_SHELL_PROFILE as the preferred id.
ShellProfileList discover_profiles_with_override();

// The first executable regular file called `name` along PATH, or none.
std::optional<std::string> find_in_path(std::string_view name);

// Helpers of WSL discovery, exposed for tests.
std::string decode_wsl_output(std::string_view bytes);  // UTF-16LE (with or without mark) or UTF-8
std::vector<std::string> parse_wsl_distributions(std::string_view text);
std::string distro_slug(std::string_view name);

// JSON: sorted keys; "distro" left out when absent; "kind" in ShellKind's JSON form.
void to_json(nlohmann::json& j, ShellProfileSource source);
void to_json(nlohmann::json& j, const ShellProfile& profile);
void to_json(nlohmann::json& j, const ShellProfileList& list);

}  // namespace zelk::terminal

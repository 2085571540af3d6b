#pragma once
// Turning what a caller asks for (a profile, a shell name, a program, arguments, a folder,
// a size, or nothing) into one complete set of spawn settings, and the label a terminal
// surface takes from its shell.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/service.h"
#include "core/shell_args.h"
#include "terminal/shell_kind.h"
#include "terminal/shell_profiles.h"
#include "workspace/model.h"

namespace zelk::core {

inline constexpr std::uint16_t kDefaultCols = 120;
inline constexpr std::uint16_t kDefaultRows = 40;

// What a request may say about the shell to start; every field is optional.
struct SpawnInputs {
  std::optional<std::string> profile_id;
  std::optional<std::string> shell;  // a shell name; only chooses the kind
  std::optional<std::string> executable;
  std::optional<std::vector<std::string>> args;
  std::optional<std::string> cwd;
  std::optional<std::uint16_t> cols;
  std::optional<std::uint16_t> rows;
};

// The profile used when discovery offers no usable default.
terminal::ShellProfile fallback_shell_profile();

// A profile id resolves against the discovered profiles; nothing at all gives the default
// profile; otherwise the shell name, program and arguments are taken as they stand.
Result<TerminalSpawnSpec> build_terminal_spawn_spec(CoreService& service,
                                                    const SpawnInputs& inputs);

// Checks and completes the fields: kind from the given kind, else the shell name, else the
// program; folder normalised (blank: none); size clamped to 20..500 x 8..200 (defaults
// 120 x 40); launch arguments applied.
Result<TerminalSpawnSpec> validate_spawn_fields(const SpawnInputs& inputs,
                                                std::optional<terminal::ShellKind> kind);

// None gives PowerShell; known names give their kinds; anything else is Custom.
terminal::ShellKind shell_kind_from_name(std::optional<std::string_view> name);

// Rebuilds the spec a surface last ran with, from its stored terminal state.
Result<TerminalSpawnSpec> restart_spec_for_surface(const workspace::TerminalSurfaceState& state);

// "pwsh", "powershell", "cmd", "bash", "wsl", "wsl: <distribution>", or the program's
// file stem ("shell" when it has none).
std::string shell_display_name(const std::optional<std::string>& profile_id,
                               const terminal::ShellKind& kind);

}  // namespace zelk::core

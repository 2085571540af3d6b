#pragma once
// Canonical forms for what the host hands its shells: launch arguments adjusted to the
// shell kind, console UTF-8 set-up commands taken out of stored argument lists, and paths
// cleaned of the decorations shells print around them.
#include <string>
#include <string_view>
#include <vector>

#include "terminal/spawn.h"

namespace zelk::core {

// One shell to start: program, arguments, folder, kind and size.
using TerminalSpawnSpec = terminal::SpawnRequest;

// Trims white space and removes the PowerShell provider prefix
// ("Microsoft.PowerShell.Core\FileSystem::") that pwsh prints before its paths. On this
// platform '/' is the only separator and a backslash is an ordinary name character, so
// nothing else is rewritten.
std::string normalize_shell_path(std::string_view path);

// Removes a console UTF-8 set-up from an argument list: the first "-c"/"-command" when the
// argument after it sets the output encoding (with a "-noexit" just before it), and the
// first "/k" when the argument after it runs "chcp 65001".
void strip_utf8_setup_args(std::vector<std::string>& args);

// True when any argument looks like a console UTF-8 set-up; such a terminal's saved
// output is not replayed on restore.
bool carries_utf8_setup(const std::vector<std::string>& args);

// Adjusts `spec.args` to its shell kind: PowerShell starts without its banner, PowerShell
// and cmd lose a UTF-8 set-up, WSL starts in `spec.cwd`. Applying it twice changes
// nothing more than applying it once.
void apply_shell_launch_args(TerminalSpawnSpec& spec);

}  // namespace zelk::core

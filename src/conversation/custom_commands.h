#pragma once
// Slash commands that users and projects write as Markdown files: found in three folders,
// read fresh on every request, searched, and expanded into a prompt with the user's
// arguments. Nothing here reports an error: what cannot be used is skipped.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::conversation {

inline constexpr std::size_t kMaxCustomCommands = 48;
inline constexpr std::size_t kMaxCommandNameChars = 48;
inline constexpr std::size_t kMaxCommandFileBytes = 16384;
inline constexpr std::size_t kBinaryProbeBytes = 8192;

inline constexpr std::string_view kProjectCommandSource = "project:.zelk/commands";
inline constexpr std::string_view kUserDataCommandSource = "user:zelk/commands";
inline constexpr std::string_view kUserHomeCommandSource = "user:~/.morvek/commands";

struct CustomCommand {
  std::string name;  // the key, from the file name
  std::string title;
  std::string description;
  std::string argument_hint;
  std::string source;  // the label of the folder it came from
  std::string path;
  std::string body;  // the prompt template, trimmed, never empty

  bool operator==(const CustomCommand&) const = default;
};

struct CommandFolder {
  std::filesystem::path path;
  std::string source;

  bool operator==(const CommandFolder&) const = default;
};

// The folders in the order they are read: the workspace's `.zelk/commands`, `zelk/commands`
// in the local data folder, `.morvek/commands` in the home folder. An absent (or, for the
// workspace, blank) input leaves its folder out.
std::vector<CommandFolder> custom_command_dirs(
    const std::optional<std::string>& workspace_root,
    const std::optional<std::filesystem::path>& local_data_dir,
    const std::optional<std::filesystem::path>& home_dir);

// This user's local data folder ($XDG_DATA_HOME, else ~/.local/share) and home folder
// ($HOME), each none when it cannot be found.
std::optional<std::filesystem::path> user_local_data_dir();
std::optional<std::filesystem::path> user_home_dir();

// At most 48 commands in folder order, then file-name order; a name is claimed by the first
// file that maps to it, even when that file is then skipped.
std::vector<CustomCommand> load_custom_commands(
    const std::optional<std::string>& workspace_root,
    const std::optional<std::filesystem::path>& local_data_dir,
    const std::optional<std::filesystem::path>& home_dir);

// Trimmed, lower-cased, only a-z, 0-9, "-" and "_", not starting with "-"; cut to 48.
std::optional<std::string> normalize_command_name(std::string_view text);

// "$ARGUMENTS" and "$1".."$9" filled from the trimmed arguments; without placeholders the
// arguments are appended after "Arguments: ".
std::string substitute_command_arguments(std::string_view body, std::string_view arguments);

// The substituted body, then the "Workspace: ", "Branch: " and "Command source: " lines.
std::string expand_custom_command(const CustomCommand& command, std::string_view arguments,
                                  const std::optional<std::string>& workspace,
                                  const std::optional<std::string>& branch);

// Names starting with the query first, then names or descriptions containing it; an empty
// query takes every command. At most `limit`, in list order within each group.
std::vector<CustomCommand> search_custom_commands(const std::vector<CustomCommand>& commands,
                                                  std::string_view query, std::size_t limit);

}  // namespace zelk::conversation

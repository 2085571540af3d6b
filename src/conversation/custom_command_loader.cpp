/*
 * Finds command files in the project and user folders and turns the usable ones into CustomCommand
 * values. The loader walks the folders in order, derives a command name from each file name,
 * claims it in a set and only then reads the file, so earlier folders win over later ones. The
 * text is decoded, checked for binary content, given uniform line endings and split into header
 * values and body. Failures travel as empty optionals, and the entry is skipped.
 */
#include <algorithm>
#include <cstdlib>
#include <set>
#include <system_error>

#include "conversation/command_front_matter.h"
#include "conversation/custom_commands.h"
#include "platform/regular_file.h"
#include "runtime/files.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::conversation {
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> sorted_entries(const fs::path& folder) {
  std::vector<fs::path> paths;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be opened sets ec and gives an empty list; an error midway ends the walk
  // and keeps the paths found so far.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) paths.push_back(it->path());
  // Directory iteration has no specified order. Sorting by file name settles which file claims a
  // shared name and which commands fit under the limit.
  std::ranges::sort(paths, [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });
  return paths;
}

std::optional<std::string> command_name_of(const fs::path& path) {
  if (text::ascii_lower(path.extension().native()) != ".md") return std::nullopt;
  std::string stem = path.stem().native();
  // Cuts at the first dot: "deploy.prod.md" has the stem "deploy.prod" and gives "deploy". Without
  // a dot, find returns npos and the minimum keeps the whole stem.
  stem.resize(std::min(stem.size(), stem.find('.')));
  return normalize_command_name(stem);
}

// The file's text with line endings made "\n" and one leading byte-order mark removed;
// none when it is unreadable, over the size limit or binary.
std::optional<std::string> command_file_text(const fs::path& path) {
  auto file = platform::read_carried_file(path, kMaxCommandFileBytes);
  if (!file) return std::nullopt;
  const std::string decoded = text::decode_utf8_lossy(*file);
  // Only the start of the decoded text is probed; substr shortens the range by itself for smaller
  // files.
  if (std::string_view(decoded).substr(0, kBinaryProbeBytes).find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string text;
  text.reserve(decoded.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    if (decoded[i] != '\r') {
      text += decoded[i];
    } else {
      text += '\n';
      // Skips the "\n" of a "\r\n" pair, so both the pair and a lone "\r" become a single "\n".
      if (i + 1 < decoded.size() && decoded[i + 1] == '\n') ++i;
    }
  }
  // Done before the front matter is split, since a mark left in front of the opening "---" could
  // keep that line from being recognised.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

std::optional<CustomCommand> read_command(const fs::path& path, std::string name,
                                          const std::string& source) {
  const auto text = command_file_text(path);
  if (!text) return std::nullopt;
  CommandFileParts parts = split_command_front_matter(*text);
  const std::string_view body = text::trim_whitespace(parts.body);
  // Keeps the rule that a command's body is never empty; a file with nothing but front matter
  // gives no command.
  if (body.empty()) return std::nullopt;

  // Returns a pointer into parts.values, or null when the key is absent, so callers can tell a
  // missing key from an empty value.
  auto value = [&](const char* key) -> const std::string* {
    const auto found = parts.values.find(key);
    return found == parts.values.end() ? nullptr : &found->second;
  };
  CustomCommand command;
  const std::string* title = value("name");
  command.title = title ? std::string(text::trim_whitespace(*title)) : std::string();
  if (command.title.empty()) command.title = name;
  const std::string* description = value("description");
  command.description =
      description && !description->empty() ? *description : derive_command_description(parts.body);
  // The first spelling present wins, even when its value is blank, because the loop stops on
  // presence.
  for (const char* key : {"argument-hint", "argumenthint", "arguments"}) {
    if (const std::string* hint = value(key)) {
      command.argument_hint = std::string(text::trim_whitespace(*hint));
      break;
    }
  }
  // Moved only now, because the title fallback above still reads it.
  command.name = std::move(name);
  command.source = source;
  // Linux file names can hold bytes that are not valid UTF-8, hence the lossy decoding.
  command.path = text::decode_utf8_lossy(path.native());
  command.body = std::string(body);
  return command;
}

// custom_command_dirs checks only for presence, so an empty path passed on as a value would become
// the relative folder "zelk/commands".
std::optional<fs::path> non_empty(fs::path path) {
  if (path.empty()) return std::nullopt;
  return path;
}

}  // namespace

std::vector<CommandFolder> custom_command_dirs(const std::optional<std::string>& workspace_root,
                                               const std::optional<fs::path>& local_data_dir,
                                               const std::optional<fs::path>& home_dir) {
  std::vector<CommandFolder> folders;
  if (workspace_root) {
    const std::string_view root = text::trim_whitespace(*workspace_root);
    // A blank root would likewise give a relative ".zelk/commands", looked up in the process's
    // current directory.
    if (!root.empty()) {
      folders.push_back(
          {fs::path(root) / ".zelk" / "commands", std::string(kProjectCommandSource)});
    }
  }
  if (local_data_dir) {
    folders.push_back({*local_data_dir / "zelk" / "commands", std::string(kUserDataCommandSource)});
  }
  if (home_dir) {
    folders.push_back({*home_dir / ".morvek" / "commands", std::string(kUserHomeCommandSource)});
  }
  return folders;
}

std::optional<fs::path> user_local_data_dir() {
  return non_empty(runtime::data_home());
}

std::optional<fs::path> user_home_dir() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::optional<fs::path>(home) : std::nullopt;
}

std::vector<CustomCommand> load_custom_commands(const std::optional<std::string>& workspace_root,
                                                const std::optional<fs::path>& local_data_dir,
                                                const std::optional<fs::path>& home_dir) {
  std::vector<CustomCommand> commands;
  std::set<std::string> claimed;
  for (const auto& folder : custom_command_dirs(workspace_root, local_data_dir, home_dir)) {
    // Spares listing the remaining folders once the limit is reached; the inner check stops within
    // a folder.
    if (commands.size() >= kMaxCustomCommands) break;
    for (const auto& path : sorted_entries(folder.path)) {
      if (commands.size() >= kMaxCustomCommands) break;
      auto name = command_name_of(path);
      // The name is claimed before the file is read, so a project file that turns out
      // unusable still hides the user's file of the same name.
      if (!name || !claimed.insert(*name).second) continue;
      // The set holds its own copy of the name, so it can be moved from here.
      if (auto command = read_command(path, std::move(*name), folder.source)) {
        commands.push_back(std::move(*command));
      }
    }
  }
  return commands;
}

std::optional<std::string> normalize_command_name(std::string_view text) {
  std::string name = text::ascii_lower(text::trim_whitespace(text));
  if (name.empty() || name.front() == '-') return std::nullopt;
  const bool allowed = std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  if (!allowed) return std::nullopt;
  // All characters are single-byte ASCII by now, so the cut cannot split one. Longer names that
  // agree in their first 48 characters become the same name, and the loader keeps only the first.
  if (name.size() > kMaxCommandNameChars) name.resize(kMaxCommandNameChars);
  return name;
}

}  // namespace zelk::conversation

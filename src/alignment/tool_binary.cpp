/*
 * Finds a command-line tool by trying fixed folders before the PATH search, so a copy in a
 * per-user folder wins over one of the same name that PATH lists.
 */
#include "alignment/tool_binary.h"

#include <cstdlib>
#include <vector>

#include "platform/executables.h"

namespace zelk::alignment {

std::optional<std::string> find_tool_binary(std::string_view name) {
  // No PATH means a stripped environment: finding a tool elsewhere would surprise its owner.
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::vector<std::string> folders;
  // An unset or empty HOME skips both per-user folders; otherwise the candidates would start at
  // the file system root, as in "/.local/bin/gh".
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    folders.push_back(std::string(home) + "/.local/bin");
    folders.push_back(std::string(home) + "/.cargo/bin");
  }
  folders.emplace_back("/usr/local/bin");
  for (const std::string& folder : folders) {
    std::string candidate = folder + "/" + std::string(name);
    if (platform::is_executable_file(candidate)) return candidate;
  }
  return platform::find_executable_in_path(name, path);
}

}  // namespace zelk::alignment

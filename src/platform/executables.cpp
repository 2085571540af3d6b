/*
 * Walks a colon-separated folder list from left to right and answers the first candidate path that
 * is a regular file this process may execute.
 */
#include "platform/executables.h"

#include <sys/stat.h>
#include <unistd.h>

namespace zelk::platform {

bool is_executable_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // Folders usually carry the execute bit too, so access alone would accept them.
  return S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> find_executable_in_path(std::string_view name,
                                                   std::string_view path_value) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  while (true) {
    auto colon = path_value.find(':');
    std::string_view dir = path_value.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate(dir);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      if (is_executable_file(candidate)) return candidate;
    }
    // With no colon left, substr took the whole rest, so this was the last entry.
    if (colon == std::string_view::npos) break;
    path_value.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace zelk::platform

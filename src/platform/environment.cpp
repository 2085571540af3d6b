/*
 * Copies the host's environment and applies each change as an erase followed, when there is a
 * value, by an append.
 */
#include "platform/environment.h"

#include <algorithm>

extern char** environ;

namespace zelk::platform {

std::vector<std::string> child_environment(std::span<const EnvChange> changes) {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  for (const auto& [name, value] : changes) {
    std::erase_if(entries, [&](const std::string& entry) {
      // Checking for the "=" keeps a change to PATH from erasing PATHEXT.
      return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
             entry[name.size()] == '=';
    });
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

}  // namespace zelk::platform

/*
 * Accepts a name only if it is non-empty, not a dot entry and made entirely of allowed ASCII
 * characters.
 */
#include "host_tools/plain_name.h"

#include <algorithm>

namespace zelk::host_tools {

bool is_plain_path_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

}  // namespace zelk::host_tools

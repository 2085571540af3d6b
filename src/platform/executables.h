#pragma once
// Finding programs the way a shell does.
#include <optional>
#include <string>
#include <string_view>

namespace zelk::platform {

// The first executable regular file named `name` in the folders of `path_value` (split
// at ":"; empty entries are skipped rather than meaning the current folder).
std::optional<std::string> find_executable_in_path(std::string_view name,
                                                   std::string_view path_value);
bool is_executable_file(const std::string& path);

}  // namespace zelk::platform

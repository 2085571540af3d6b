#pragma once
// Where the host looks for a command-line tool the user installed (linters, gh): a few
// per-user and local folders first, then PATH.
#include <optional>
#include <string>
#include <string_view>

namespace zelk::alignment {

// The first executable regular file named `name` in ~/.local/bin, ~/.cargo/bin,
// /usr/local/bin, then the PATH entries in order. With PATH unset nothing is searched.
std::optional<std::string> find_tool_binary(std::string_view name);

}  // namespace zelk::alignment

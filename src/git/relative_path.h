#pragma once
// Checks of the paths the front end names inside a repository.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "protocol/error.h"

namespace zelk::git {

// The text trimmed of white space: "path cannot be empty" when nothing is left, "path
// traversal not allowed" when it holds ".." anywhere (also inside a name such as a..b).
std::expected<std::string, protocol::Error> validate_relative_path(std::string_view text);

// For paths handed to a comparison outside git's own view of the repository: refuses an
// absolute path and one whose folder, links resolved, is not inside `project`, with "path
// traversal not allowed". The last name is not followed, so a link is shown as a link.
std::expected<void, protocol::Error> require_inside_project(const std::filesystem::path& project,
                                                            std::string_view relative);

}  // namespace zelk::git

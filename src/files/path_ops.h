#pragma once
// The explorer's context actions on paths: new file, new folder, delete, rename or move,
// copy, and whether a program is on the search path. Each checks its preconditions in a
// fixed order and refuses before touching anything; the work itself is not transactional.
#include <expected>
#include <string>
#include <string_view>

namespace zelk::files {

using PathResult = std::expected<void, std::string>;

// A path exists when its metadata can be read, following links.
bool path_exists(const std::string& path);

PathResult create_file(const std::string& path);
PathResult make_dir(const std::string& path);
// A symbolic link is removed as a link; its target is not touched.
PathResult delete_path(const std::string& path);
PathResult rename_path(const std::string& from, const std::string& to);
PathResult copy_path(const std::string& from, const std::string& to);
PathResult copy_file(const std::string& from, const std::string& to);
// Copies as cp -a does: every link inside the folder is copied as a link, never followed.
PathResult copy_dir_recursive(const std::string& from, const std::string& to);

// Whether a folder of PATH holds a file named `name` or `name` + ".exe".
bool which_executable(std::string_view name);

}  // namespace zelk::files

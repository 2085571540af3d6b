#pragma once
// The two looks at a workspace folder that prompt context takes without git: a walk for
// files and a small sorted sample of the tree. Both leave out dependency and build folders
// and anything hidden, and enter a linked folder only when it leads to a folder inside the
// root they started from.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::prompt {

// Names that never appear: dot entries, "dist", "build", "target" and "node_modules".
bool is_skipped_name(std::string_view name);

// Appends the regular files below `folder` down to `depth` folder levels (depth 1: the
// folder's own files), in listing order, until `files` holds `limit` paths.
void walk_workspace_files(const std::filesystem::path& folder, std::size_t depth,
                          std::vector<std::filesystem::path>& files, std::size_t limit);

inline constexpr std::size_t kTreeSampleLimit = 40;

// Appends entries below `folder` as paths relative to `root` ("src/" for a folder), sorted
// by name within each folder, depth first, until `entries` holds 40.
void sample_workspace_tree(const std::filesystem::path& root, const std::filesystem::path& folder,
                           std::size_t depth, std::vector<std::string>& entries);

// `path` relative to `root` when it lies below it, else `path` itself; invalid UTF-8
// replaced.
std::string relative_label(const std::filesystem::path& root, const std::filesystem::path& path);

}  // namespace zelk::prompt

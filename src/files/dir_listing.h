#pragma once
// Folder listings for the explorer's tree: flat (one folder's entries) or recursive (the
// whole tree under one root node), both capped by a number of entries, both able to hide
// dot-files; the recursive one prunes build and tool folders.
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/rfc3339.h"

namespace zelk::files {

struct FileTreeNode {
  std::string name;
  std::string path;
  bool is_dir = false;  // a folder, not a link to one
  std::uint64_t size = 0;
  // Written in UTC with the fewest fraction digits that keep it ("2024-05-01T10:20:30Z",
  // "…:30.123456700Z"); an empty text when unknown.
  std::optional<text::TimePoint> modified;
  std::optional<std::vector<FileTreeNode>> children;  // folders a recursive listing entered
  bool is_symlink = false;
  bool truncated = false;  // on the one node where the cap stopped the listing
};

struct ReadDirOptions {
  std::uint64_t max_entries = 2000;  // the root of a recursive listing not counted
  bool recursive = false;
  bool apply_ignore = true;  // prune the folders of is_ignored_dir_name (recursive only)
  bool show_hidden = true;
  // Test seam: called in a recursive walk with an entry's path just before its metadata is
  // read, so a test can change the tree mid-walk.
  std::function<void(const std::string&)> before_entry_metadata;
};

// ".git", "node_modules", "target", ... compared ASCII case-insensitively.
bool is_ignored_dir_name(std::string_view name);

// The folder's entries (flat), or a list holding the root node alone (recursive), sorted
// folders first, then by lower-cased name.
std::expected<std::vector<FileTreeNode>, std::string> read_dir_tree(const std::string& path,
                                                                    const ReadDirOptions& options);

// The answer of a listing: an array of objects with the keys "children" (null when absent),
// "is_dir", "is_symlink", "modified", "name", "path", "size", "truncated", rendered as text
// (protocol/rendered_answer.h) without a value tree: a listing can hold a hundred thousand
// nodes.
nlohmann::json listing_answer(const std::vector<FileTreeNode>& nodes);

}  // namespace zelk::files

#pragma once
// The order of every listing: folders first, then by name after full Unicode lower-casing,
// compared byte by byte; names equal after lower-casing keep the order they were found in.
#include <string>
#include <string_view>
#include <vector>

namespace zelk::files {

struct FileTreeNode;

// Full Unicode lower-casing of valid UTF-8 ("Straße" -> "straße", "İ" -> "i̇").
std::string lower_case_full(std::string_view utf8);

void sort_nodes(std::vector<FileTreeNode>& nodes);

}  // namespace zelk::files

#pragma once
// The order of every listing: folders first, then by name after full Unicode lower-casing,
// compared byte by byte; names equal after lower-casing keep the order they were found in.
#include <string>
#include <string_view>
#include <vector>

#include "text/lower_case.h"

namespace zelk::files {

struct FileTreeNode;

using text::lower_case_full;

void sort_nodes(std::vector<FileTreeNode>& nodes);

}  // namespace zelk::files

#include "files/name_order.h"

#include <algorithm>

#include "files/dir_listing.h"

namespace zelk::files {

void sort_nodes(std::vector<FileTreeNode>& nodes) {
  struct Keyed {
    std::string key;
    FileTreeNode node;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(nodes.size());
  for (auto& node : nodes) keyed.push_back({lower_case_full(node.name), std::move(node)});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.node.is_dir != b.node.is_dir) return a.node.is_dir;
    return a.key < b.key;
  });
  for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i] = std::move(keyed[i].node);
}

}  // namespace zelk::files

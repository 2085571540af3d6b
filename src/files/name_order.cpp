/*
 * Sorts a listing's nodes in place with the shared text::sort_listing.
 */
#include "files/name_order.h"

#include "files/dir_listing.h"
#include "text/listing_order.h"

namespace zelk::files {

void sort_nodes(std::vector<FileTreeNode>& nodes) { text::sort_listing(nodes); }

}  // namespace zelk::files

/*
 * Keeps the registry sorted by step on each insertion, so reading it needs no sort.
 */
#include "store/schema.h"

#include <algorithm>

namespace zelk::store {

void SchemaRegistry::add(TableSchema schema) {
  // The first larger step: adding 2 to 1, 2, 3 inserts before 3, after the existing 2.
  const auto after =
      std::upper_bound(schemas_.begin(), schemas_.end(), schema.step,
                       [](int step, const TableSchema& existing) { return step < existing.step; });
  schemas_.insert(after, std::move(schema));
}

}  // namespace zelk::store

#pragma once
// The start-up schema. Each subsystem adds the tables it owns from its own folder; the store
// creates what is missing, in one fixed order, every time it opens.
#include <string>
#include <vector>

namespace zelk::store {

// One owner's table with its indexes, or a later change to them.
struct TableSchema {
  std::string owner;  // the folder that owns the tables; errors name it
  // The place in the start-up order, unique across the registry. The order decides the
  // order of the file's schema entries, so a released step never moves; new ones go last.
  int step = 0;
  // Run as one batch at every start, so every statement must be safe to run again.
  std::string statements;
};

class SchemaRegistry {
 public:
  void add(TableSchema schema);
  // By ascending step; two entries on one step stay in the order they were added.
  const std::vector<TableSchema>& schemas() const { return schemas_; }

 private:
  std::vector<TableSchema> schemas_;
};

}  // namespace zelk::store

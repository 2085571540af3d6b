#pragma once
// Stores with core's tables, for the tests of core's rows.
#include "core/tables.h"
#include "support/store_fixture.h"

namespace zelk::core::testing {

inline store::SchemaRegistry core_schema() {
  store::SchemaRegistry schema;
  register_tables(schema);
  return schema;
}

class CoreStoreTest : public store::testing::StoreTest {
 protected:
  store::SchemaRegistry schema() const override { return core_schema(); }
};

}  // namespace zelk::core::testing

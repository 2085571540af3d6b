#pragma once
// A migrated store on a fresh zelk.db in a temporary folder, plus raw SQL helpers for
// planting rows the public operations would never write. A folder's tests derive from it
// and name the tables they need in schema().
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "store/store.h"
#include "support/temp_folder.h"

namespace zelk::store::testing {

// The value of a store call that must succeed; a failure is reported with its text.
template <typename T>
T ok(Result<T> result) {
  if (!result) {
    ADD_FAILURE() << result.error().to_string();
    return T{};
  }
  return std::move(*result);
}

class StoreTest : public ::testing::Test {
 protected:
  // The start-up tables of the store; none unless a fixture adds its own.
  virtual SchemaRegistry schema() const { return {}; }

  void SetUp() override {
    auto opened = open_store(dir_.path(), schema());
    ASSERT_TRUE(opened) << opened.error().to_string();
    store_ = *opened;
    auto migrated = run_migrations(*store_);
    ASSERT_TRUE(migrated) << migrated.error().to_string();
  }

  PersistenceStore& store() { return *store_; }

  void exec(const std::string& sql) {
    auto conn = lock_store_connection(*store_);
    auto done = conn->execute_batch(sql);
    ASSERT_TRUE(done) << done.error().to_string();
  }

  // The first column of the first row as text; none without a row or for NULL.
  std::optional<std::string> query_text(const std::string& sql) {
    auto conn = lock_store_connection(*store_);
    auto st = conn->prepare(sql);
    EXPECT_TRUE(st) << st.error().to_string();
    if (!st) return std::nullopt;
    auto row = st->step();
    EXPECT_TRUE(row) << row.error().to_string();
    if (!row || !*row) return std::nullopt;
    auto value = st->optional_text(0);
    return value ? *value : std::nullopt;
  }

  std::int64_t count(const std::string& table) {
    auto conn = lock_store_connection(*store_);
    auto st = conn->prepare("SELECT COUNT(*) FROM " + table);
    EXPECT_TRUE(st);
    if (!st || !st->step().value_or(false)) return -1;
    return st->integer(0).value_or(-1);
  }

  zelk::testing::TempFolder dir_;
  std::shared_ptr<PersistenceStore> store_;
};

}  // namespace zelk::store::testing

/*
 * Checks that migrations run the registered schemas by step number, can be repeated, and stop at a
 * conflict or failure. Opening a store only takes the registry; run_migrations does the work,
 * which is why the tests can expect a store with a bad registry to open. SchemaTest starts from a
 * store already migrated with three_owners, while the plain tests open their own in a temporary
 * folder. Results are read back from sqlite_master, SQLite's own list of tables and indexes.
 */
#include "store/schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/store.h"
#include "support/store_fixture.h"
#include "support/temp_folder.h"

namespace zelk::store {
namespace {

using testing::StoreTest;

// Two statements in one step: the index needs its table, so they must run in this order.
constexpr const char* kAlpha =
    "CREATE TABLE IF NOT EXISTS alpha (x TEXT NOT NULL);\n"
    "CREATE INDEX IF NOT EXISTS idx_alpha ON alpha(x);";

// Three owners' tables, added in another order than their steps.
SchemaRegistry three_owners() {
  SchemaRegistry schema;
  schema.add({"b", 2, "CREATE TABLE IF NOT EXISTS beta (x TEXT);"});
  schema.add({"c", 3, "CREATE TABLE IF NOT EXISTS gamma (x TEXT);"});
  schema.add({"a", 1, kAlpha});
  return schema;
}

// The names in the file's schema, in the order they were created.
std::vector<std::string> schema_names(PersistenceStore& store) {
  auto conn = lock_store_connection(store);
  auto st = conn->prepare("SELECT name FROM sqlite_master ORDER BY rowid");
  EXPECT_TRUE(st);
  // A failed prepare or read gives an empty list, so a caller expecting names fails on the
  // comparison.
  return st ? collect(*st, first_text).value_or(std::vector<std::string>{})
            : std::vector<std::string>{};
}

std::shared_ptr<PersistenceStore> open_in(const zelk::testing::TempFolder& dir,
                                          SchemaRegistry schema) {
  auto opened = open_store(dir.path(), std::move(schema));
  EXPECT_TRUE(opened) << opened.error().to_string();
  return opened ? *opened : nullptr;
}

class SchemaTest : public StoreTest {
 protected:
  SchemaRegistry schema() const override { return three_owners(); }
};

TEST_F(SchemaTest, TablesAreCreatedByStepWhateverTheOrderTheyWereAddedIn) {
  std::vector<int> steps;
  // The steps were added as 2, 3, 1 and come back as 1, 2, 3.
  for (const TableSchema& t : store().schema().schemas()) steps.push_back(t.step);
  EXPECT_EQ(steps, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(schema_names(store()),
            (std::vector<std::string>{"alpha", "idx_alpha", "beta", "gamma"}));
}

TEST_F(SchemaTest, RunningAgainKeepsTheRowsAndTheSchema) {
  exec("INSERT INTO alpha VALUES ('kept')");
  ASSERT_TRUE(run_migrations(store()));
  EXPECT_EQ(query_text("SELECT x FROM alpha"), "kept");
  EXPECT_EQ(schema_names(store()),
            (std::vector<std::string>{"alpha", "idx_alpha", "beta", "gamma"}));
}

TEST(Schema, AnExistingTableWithOtherColumnsIsLeftAsItIs) {
  zelk::testing::TempFolder dir;
  {
    // Opened with an empty registry, so that beta can be made by hand with a column y. The block
    // ends this store's use before the second open.
    auto bare = open_in(dir, {});
    ASSERT_TRUE(bare);
    ASSERT_TRUE(lock_store_connection(*bare)->execute_batch("CREATE TABLE beta (y INTEGER)"));
  }
  auto store = open_in(dir, three_owners());
  ASSERT_TRUE(store);
  ASSERT_TRUE(run_migrations(*store));
  auto conn = lock_store_connection(*store);
  auto st = conn->prepare("SELECT sql FROM sqlite_master WHERE name = 'beta'");
  ASSERT_TRUE(st);
  // IF NOT EXISTS looks at the name alone, so migration succeeds and the old text with y stays; it
  // neither adds x nor reports the difference.
  EXPECT_EQ(query_one(*st, first_text).value_or(std::nullopt), "CREATE TABLE beta (y INTEGER)");
}

TEST(Schema, TwoSchemasOnOneStepAreRefusedBeforeAnythingRuns) {
  zelk::testing::TempFolder dir;
  SchemaRegistry schema = three_owners();
  schema.add({"d", 2, "CREATE TABLE IF NOT EXISTS delta (x TEXT);"});
  auto store = open_in(dir, std::move(schema));
  ASSERT_TRUE(store);
  auto migrated = run_migrations(*store);
  ASSERT_FALSE(migrated);
  EXPECT_EQ(migrated.error().to_string(), "Internal error: schema step 2 is taken by both b and d");
  // Step 1 has no conflict, yet alpha is missing too: the steps are compared before the first one
  // runs.
  EXPECT_TRUE(schema_names(*store).empty());
}

TEST(Schema, TheFirstFailingStepStopsTheOnesAfterIt) {
  zelk::testing::TempFolder dir;
  SchemaRegistry schema;
  schema.add({"a", 1, kAlpha});
  // IF NOT EXISTS covers the index name, not the table it is built on, so this step fails.
  schema.add({"b", 2, "CREATE INDEX IF NOT EXISTS idx_missing ON missing(x);"});
  schema.add({"c", 3, "CREATE TABLE IF NOT EXISTS gamma (x TEXT);"});
  auto store = open_in(dir, std::move(schema));
  ASSERT_TRUE(store);
  auto migrated = run_migrations(*store);
  ASSERT_FALSE(migrated);
  EXPECT_EQ(migrated.error().to_string(), "SQLite error: no such table: main.missing");
  // Step 1 stays in place after step 2 fails, and gamma of step 3 is never created.
  EXPECT_EQ(schema_names(*store), (std::vector<std::string>{"alpha", "idx_alpha"}));
}

}  // namespace
}  // namespace zelk::store

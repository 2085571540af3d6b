// Statements and batches are compiled once per connection and run again: each run must
// behave as a freshly prepared one would.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "store/sqlite.h"
#include "support/store_fixture.h"

namespace zelk::store {
namespace {

using testing::ok;
using testing::StoreTest;

class StatementReuseTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    exec("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1), (2), (3);");
  }

  // A statement that must prepare; a failure ends the test with its text.
  static Statement prepared(Connection& conn, std::string_view sql) {
    auto st = conn.prepare(sql);
    if (!st) throw std::runtime_error(st.error().to_string());
    return std::move(*st);
  }

  static Result<std::int64_t> first_column(const Statement& st) { return st.integer(0); }
};

TEST_F(StatementReuseTest, AStatementRunAgainStartsWithoutBindingsAtItsFirstRow) {
  auto conn = lock_store_connection(store());
  {
    auto st = prepared(*conn, "SELECT ?1, n FROM t ORDER BY n");
    st.bind(1, "stale");
    ASSERT_TRUE(ok(st.step()));
    EXPECT_EQ(ok(st.text(0)), "stale");
    ASSERT_TRUE(ok(st.step()));
    EXPECT_EQ(ok(st.integer(1)), 2);
  }
  auto st = prepared(*conn, "SELECT ?1, n FROM t ORDER BY n");
  ASSERT_TRUE(ok(st.step()));
  EXPECT_EQ(ok(st.optional_text(0)), std::nullopt);
  EXPECT_EQ(ok(st.integer(1)), 1);
}

TEST_F(StatementReuseTest, TheSameTextHeldTwiceRunsAsTwoStatements) {
  auto conn = lock_store_connection(store());
  const char* sql = "SELECT n FROM t ORDER BY n";
  for (int pass = 0; pass < 2; ++pass) {
    auto outer = prepared(*conn, sql);
    ASSERT_TRUE(ok(outer.step()));
    auto inner = prepared(*conn, sql);
    EXPECT_EQ(ok(collect(inner, first_column)), (std::vector<std::int64_t>{1, 2, 3}));
    ASSERT_TRUE(ok(outer.step()));
    EXPECT_EQ(ok(outer.integer(0)), 2);
  }
}

// A statement dropped part-way through its rows must not keep the table busy.
TEST_F(StatementReuseTest, AStatementDroppedMidRowsLeavesTheTableFree) {
  auto conn = lock_store_connection(store());
  {
    auto st = prepared(*conn, "SELECT n FROM t");
    ASSERT_TRUE(ok(st.step()));
  }
  auto dropped = conn->execute_batch("DROP TABLE t");
  EXPECT_TRUE(dropped) << dropped.error().to_string();
}

TEST_F(StatementReuseTest, ABatchFollowsTheSchemaItChanges) {
  const std::string batch =
      "CREATE TABLE IF NOT EXISTS u (k TEXT);\n"
      "CREATE INDEX IF NOT EXISTS u_k ON u(k);  ;\n"
      "INSERT INTO u VALUES ('x'); SELECT k FROM u; -- trailing note\n";
  auto conn = lock_store_connection(store());
  ASSERT_TRUE(conn->execute_batch(batch));
  ASSERT_TRUE(conn->execute_batch(batch));
  ASSERT_TRUE(conn->execute_batch("DROP TABLE u"));
  ASSERT_TRUE(conn->execute_batch(batch));
  auto st = prepared(*conn, "SELECT COUNT(*) FROM u");
  ASSERT_TRUE(ok(st.step()));
  EXPECT_EQ(ok(st.integer(0)), 1);
}

// As with a batch run once: the statements before a failure stay done, the rest do not run,
// and a later run goes through once the cause is gone.
TEST_F(StatementReuseTest, ABatchStopsAtItsFirstFailureEveryTime) {
  const std::string batch =
      "INSERT INTO t VALUES (10); INSERT INTO missing VALUES (1); INSERT INTO t VALUES (20);";
  auto conn = lock_store_connection(store());
  for (int pass = 0; pass < 2; ++pass) {
    auto failed = conn->execute_batch(batch);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "SQLite error: no such table: missing");
  }
  ASSERT_TRUE(conn->execute_batch("CREATE TABLE missing (n INTEGER)"));
  ASSERT_TRUE(conn->execute_batch(batch));
  auto st = prepared(*conn, "SELECT n FROM t WHERE n >= 10 ORDER BY n");
  EXPECT_EQ(ok(collect(st, first_column)), (std::vector<std::int64_t>{10, 10, 10, 20}));
}

TEST_F(StatementReuseTest, AStepFailureDoesNotStickToTheNextRun) {
  exec("CREATE TABLE one (k INTEGER PRIMARY KEY)");
  auto conn = lock_store_connection(store());
  const char* sql = "INSERT INTO one VALUES (?1)";
  ASSERT_TRUE(prepared(*conn, sql).bind(1, std::int64_t{1}).run());
  auto clash = prepared(*conn, sql).bind(1, std::int64_t{1}).run();
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().to_string(), "SQLite error: UNIQUE constraint failed: one.k");
  EXPECT_TRUE(prepared(*conn, sql).bind(1, std::int64_t{2}).run());
}

}  // namespace
}  // namespace zelk::store

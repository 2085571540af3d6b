/*
 * Checks how collect and query_one turn a statement's rows into values or an error. The fixture
 * fills a three-row table whose second name is a blob, so the row reader a test passes decides the
 * outcome: a failed Result ends the whole collection, while an empty optional only drops its own
 * row.
 */
#include <gtest/gtest.h>

#include <string>

#include "store/sqlite.h"
#include "support/store_fixture.h"

namespace zelk::store {
namespace {

using testing::StoreTest;

// Rows of (n, name) where one name is a blob: readable by a Result reader only up to it.
class RowHelpersTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    exec(
        "CREATE TABLE t (n INTEGER, name);"
        "INSERT INTO t VALUES (1, 'one'), (2, X'00'), (3, 'three');");
  }

  static Result<std::string> strict(const Statement& st) { return st.text(1); }
  static std::optional<std::string> lenient(const Statement& st) {
    // The read error is thrown away here, so the blob row answers nullopt and collect leaves it
    // out.
    auto name = st.text(1);
    return name ? std::optional<std::string>(*name) : std::nullopt;
  }
};

TEST_F(RowHelpersTest, CollectFailsOnABadRowOrSkipsIt) {
  auto conn = lock_store_connection(store());
  auto st = conn->prepare("SELECT n, name FROM t ORDER BY n");
  ASSERT_TRUE(st);
  auto all = collect(*st, strict);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().to_string(),
            "SQLite error: Invalid column type Blob at index: 1, name: name");

  auto again = conn->prepare("SELECT n, name FROM t ORDER BY n");
  ASSERT_TRUE(again);
  auto readable = collect(*again, lenient);
  ASSERT_TRUE(readable) << readable.error().to_string();
  EXPECT_EQ(*readable, (std::vector<std::string>{"one", "three"}));
}

TEST_F(RowHelpersTest, QueryOneAnswersTheFirstRowOrNone) {
  auto conn = lock_store_connection(store());
  const auto name_of = [&](std::int64_t n) {
    auto st = conn->prepare("SELECT name FROM t WHERE n >= ?1 ORDER BY n");
    EXPECT_TRUE(st);
    return query_one(st->bind(1, n), first_text);
  };
  // Only row 3 satisfies n >= 3, while n >= 1 matches three rows and stops at the first, before
  // the blob. No match for 9 is a success holding nullopt, not an error.
  EXPECT_EQ(name_of(3).value(), std::optional<std::string>("three"));
  EXPECT_EQ(name_of(1).value(), std::optional<std::string>("one"));
  EXPECT_EQ(name_of(9).value(), std::nullopt);
  EXPECT_EQ(name_of(2).error().to_string(),
            "SQLite error: Invalid column type Blob at index: 0, name: name");
}

TEST_F(RowHelpersTest, AFailedBindReachesTheCallerBeforeAnyRow) {
  auto conn = lock_store_connection(store());
  auto st = conn->prepare("SELECT name FROM t WHERE n = ?1");
  ASSERT_TRUE(st);
  // The failed bind is kept in the statement and surfaces in collect. With ?1 left NULL the query
  // matches no row, so a lost error would pass for an empty success.
  st->bind(5, std::int64_t{1});  // there is no fifth parameter
  auto rows = collect(*st, strict);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().to_string(), "SQLite error: column index out of range");
}

}  // namespace
}  // namespace zelk::store

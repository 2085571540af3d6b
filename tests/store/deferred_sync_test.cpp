#include <gtest/gtest.h>

#include <string>

#include "store/sqlite.h"
#include "support/store_fixture.h"

namespace zelk::store {
namespace {

using testing::ok;
using testing::StoreTest;

class DeferredSyncTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    exec("CREATE TABLE t (n INTEGER)");
  }

  // Read from SQLite itself, not the level the connection keeps.
  static std::int64_t level_of(Connection& conn) {
    auto st = conn.prepare("PRAGMA synchronous");
    EXPECT_TRUE(st && ok(st->step()));
    return ok(st->integer(0));
  }

  std::int64_t level() {
    auto conn = lock_store_connection(store());
    return level_of(*conn);
  }

  Result<void> insert(Connection& conn, std::int64_t n) {
    auto st = conn.prepare("INSERT INTO t VALUES (?1)");
    if (!st) return std::unexpected(st.error());
    return st->bind(1, n).run();
  }
};

TEST_F(DeferredSyncTest, CommitsInsideSkipTheFlushAndTheLevelComesBackAfter) {
  const std::int64_t before = level();
  ASSERT_GE(before, 2);  // the store flushes every commit unless told otherwise
  {
    auto conn = lock_store_connection(store());
    std::int64_t inside = -1;
    auto done = with_deferred_sync<void>(*conn, [&]() -> Result<void> {
      inside = level_of(*conn);
      return in_transaction<void>(*conn, [&] { return insert(*conn, 1); });
    });
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_EQ(inside, 1);
  }
  EXPECT_EQ(level(), before);
  EXPECT_EQ(count("t"), 1);
}

TEST_F(DeferredSyncTest, TheKeptLevelFollowsEveryChangeAcrossSaves) {
  const std::int64_t before = level();
  for (int i = 0; i < 3; ++i) {
    auto conn = lock_store_connection(store());
    auto done = with_deferred_sync<void>(*conn, [&]() -> Result<void> {
      EXPECT_EQ(ok(conn->synchronous_level()), 1);
      return insert(*conn, i);
    });
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_EQ(ok(conn->synchronous_level()), before);
    EXPECT_EQ(level_of(*conn), before);
  }
}

// Saves in a row lower the level once; whatever runs next, under any lock, runs flushed.
TEST_F(DeferredSyncTest, SectionsInARowStayLoweredAndTheNextStatementRunsFlushed) {
  const std::int64_t before = level();
  for (int i = 0; i < 3; ++i) {
    auto conn = lock_store_connection(store());
    auto done = with_deferred_sync<void>(*conn, [&]() -> Result<void> {
      EXPECT_EQ(level_of(*conn), 1);
      return in_transaction<void>(*conn, [&] { return insert(*conn, i); });
    });
    ASSERT_TRUE(done) << done.error().to_string();
  }
  std::int64_t inside = -1;
  {
    auto conn = lock_store_connection(store());
    auto done = in_transaction<void>(*conn, [&]() -> Result<void> {
      inside = level_of(*conn);
      return insert(*conn, 3);
    });
    ASSERT_TRUE(done) << done.error().to_string();
  }
  EXPECT_EQ(inside, before);
  EXPECT_EQ(count("t"), 4);
}

TEST_F(DeferredSyncTest, AFailedBodyAnswersItsErrorAndStillRestoresTheLevel) {
  const std::int64_t before = level();
  {
    auto conn = lock_store_connection(store());
    auto done = with_deferred_sync<void>(*conn, [&]() -> Result<void> {
      return in_transaction<void>(*conn, [&]() -> Result<void> {
        if (auto r = insert(*conn, 1); !r) return r;
        return std::unexpected(PersistenceError::sqlite("planted"));
      });
    });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().to_string(), "SQLite error: planted");
  }
  EXPECT_EQ(level(), before);
  EXPECT_EQ(count("t"), 0);
}

}  // namespace
}  // namespace zelk::store

// The pages SQLite caches for the connection are given back in a quiet spell, and never at
// the cost of waiting for a connection in use.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <future>

#include "support/store_fixture.h"

namespace zelk::store {
namespace {

using testing::StoreTest;

class IdleMemoryTest : public StoreTest {
 protected:
  // About 2 MB of rows, read once so their pages sit in the cache.
  void fill_and_read() {
    exec(
        "CREATE TABLE blobs (n INTEGER PRIMARY KEY, body TEXT);"
        "WITH RECURSIVE k(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM k WHERE n < 2000) "
        "INSERT INTO blobs SELECT n, printf('%.1000c', 'x') FROM k;");
    EXPECT_EQ(query_text("SELECT CAST(sum(length(body)) AS TEXT) FROM blobs"), "2000000");
  }
};

TEST_F(IdleMemoryTest, AQuietSpellFreesTheCachedPagesAndTheDataReadsAsBefore) {
  fill_and_read();
  const sqlite3_int64 cached = sqlite3_memory_used();
  store().release_idle_memory();
  EXPECT_LT(sqlite3_memory_used(), cached - 1'000'000);
  EXPECT_EQ(query_text("SELECT CAST(sum(length(body)) AS TEXT) FROM blobs"), "2000000");
  EXPECT_EQ(query_text("SELECT substr(body, 999) FROM blobs WHERE n = 1234"), "xx");
}

TEST_F(IdleMemoryTest, AConnectionInUseKeepsItsPagesAndIsNotWaitedFor) {
  fill_and_read();
  const sqlite3_int64 cached = sqlite3_memory_used();
  {
    auto conn = lock_store_connection(store());
    auto released = std::async(std::launch::async, [&] { store().release_idle_memory(); });
    ASSERT_EQ(released.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
  EXPECT_GT(sqlite3_memory_used(), cached - 1'000'000);
}

}  // namespace
}  // namespace zelk::store

/*
 * Writes agent task rows with upsert_agent_task and reads them back by id and as a list over a
 * locked store connection. The tests cover overwriting a row, the list's limit and order, and
 * columns damaged by direct SQL.
 */
#include "tasks/agent_tasks.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/store_fixture.h"

namespace zelk::tasks {
namespace {

using nlohmann::json;
using store::testing::ok;
using store::testing::StoreTest;

AgentTaskRow task(std::string id, std::string updated_at) {
  return {id,
          "task " + id,
          "/repo",
          json{{"id", id}, {"status", "running"}},
          "2024-01-01T00:00:00Z",
          std::move(updated_at)};
}

TEST_F(StoreTest, AgentTasksStartEmptyAndRoundTrip) {
  auto conn = store::lock_store_connection(store());
  auto empty = list_agent_tasks(*conn, 200);
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(ok(get_agent_task(*conn, "t1")).has_value());

  ASSERT_TRUE(upsert_agent_task(*conn, task("t1", "2024-01-02")));
  AgentTaskRow changed = task("t1", "2024-01-03");
  changed.title = "renamed";
  changed.primary_root = "/other";
  // The second upsert offers a new creation time, but the one from the first insert must stay.
  changed.created_at = "2099-01-01";
  changed.body = json{{"status", "done"}};
  ASSERT_TRUE(upsert_agent_task(*conn, changed));

  auto got = get_agent_task(*conn, "t1");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->title, "renamed");
  EXPECT_EQ((*got)->primary_root, "/other");
  EXPECT_EQ((*got)->body, changed.body);
  EXPECT_EQ((*got)->created_at, "2024-01-01T00:00:00Z");
  EXPECT_EQ((*got)->updated_at, "2024-01-03");
}

TEST_F(StoreTest, AgentTaskListKeepsTheNewestWithinTheLimit) {
  {
    auto conn = store::lock_store_connection(store());
    for (int i = 0; i < 250; ++i) {
      char stamp[32];
      // Zero padding makes text order equal time order: i = 249 gives 00:04:09.
      std::snprintf(stamp, sizeof stamp, "2024-01-01T00:%02d:%02dZ", i / 60, i % 60);
      ASSERT_TRUE(upsert_agent_task(*conn, task("t" + std::to_string(i), stamp)));
    }
    auto rows = list_agent_tasks(*conn, 200);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 200u);
    EXPECT_EQ(rows->front().id, "t249");
    // Newest first, 200 of 250 rows run from t249 down to t50.
    EXPECT_EQ(rows->back().id, "t50");
  }

  // A body that does not parse is read as null and the row is still returned.
  exec("UPDATE agent_tasks SET body = 'not json' WHERE id = 't249'");
  {
    auto conn = store::lock_store_connection(store());
    auto got = get_agent_task(*conn, "t249");
    ASSERT_TRUE(got && *got);
    EXPECT_TRUE((*got)->body.is_null());
  }

  exec("UPDATE agent_tasks SET primary_root = X'07' WHERE id = 't3'");
  auto conn = store::lock_store_connection(store());
  // The blob in a text column fails the whole list. t3 is not among the newest 200, so the limit
  // of -1, which sets no bound, is needed to reach it.
  auto rows = list_agent_tasks(*conn, -1);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().kind, store::PersistenceErrorKind::Sqlite);
}

}  // namespace
}  // namespace zelk::tasks

/*
 * These tests drive the notification table operations (list, upsert, mark read, delete) against a
 * real SQLite store. The fixture supplies the schema and each test then calls the operations over
 * one locked connection. The first test follows rows through their whole life, so each step
 * depends on the rows left by the one before. The second plants a damaged row and expects the list
 * to fail rather than skip it.
 */
#include "notifications/notifications.h"

#include <gtest/gtest.h>

#include "notifications/tables.h"
#include "support/store_fixture.h"

namespace zelk::notifications {
namespace {

// The store as start-up leaves it, with the table in its start-up form.
class NotificationsTest : public store::testing::StoreTest {
 protected:
  // The store fixture calls this to learn which tables to build, so only the notification tables
  // are registered here.
  store::SchemaRegistry schema() const override {
    store::SchemaRegistry schema;
    register_tables(schema);
    return schema;
  }
};

NotificationRow note(std::string id, std::string created_at) {
  NotificationRow row;
  row.id = std::move(id);
  row.title = "Build finished";
  row.body = "All green";
  row.urgency = "normal";
  row.created_at = std::move(created_at);
  return row;
}

std::vector<std::string> ids(const std::vector<NotificationRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

TEST_F(NotificationsTest, NotificationsListMarkAndDelete) {
  exec("DROP TABLE notifications");  // every operation recreates it
  auto conn = store::lock_store_connection(store());
  // The table was dropped just above, so a plain empty list shows that listing copes without it.
  auto empty = list_notifications(*conn, 100, false);
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_TRUE(empty->empty());

  NotificationRow full = note("n1", "2024-01-01T00:00:00Z");
  full.source = "agent";
  full.target = "workspace:abc";
  full.expires_at = "2024-02-01T00:00:00Z";
  ASSERT_TRUE(upsert_notification(*conn, full));
  ASSERT_TRUE(upsert_notification(*conn, note("n2", "2024-01-03T00:00:00Z")));
  ASSERT_TRUE(upsert_notification(*conn, note("n3", "2024-01-02T00:00:00Z")));

  auto all = list_notifications(*conn, 100, false);
  ASSERT_TRUE(all);
  // The order is newest `created_at` first, not insertion order: n2 is from 3 January, n3 from the
  // 2nd and n1 from the 1st.
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"n2", "n3", "n1"}));
  EXPECT_EQ((*all)[2].source, "agent");
  EXPECT_EQ((*all)[2].target, "workspace:abc");
  EXPECT_EQ((*all)[2].expires_at, "2024-02-01T00:00:00Z");
  EXPECT_EQ((*all)[0].target, std::nullopt);
  EXPECT_EQ((*all)[0].expires_at, std::nullopt);
  // A limit of zero means no rows, not an unlimited list.
  EXPECT_TRUE(list_notifications(*conn, 0, false)->empty());

  EXPECT_EQ(mark_notification_read(*conn, "n2"), true);
  // An unknown id answers false and is not an error.
  EXPECT_EQ(mark_notification_read(*conn, "nope"), false);
  EXPECT_EQ(ids(*list_notifications(*conn, 100, true)), (std::vector<std::string>{"n3", "n1"}));

  // Replacing a row takes every column from the new one, `read` included.
  ASSERT_TRUE(upsert_notification(*conn, note("n2", "2024-01-04T00:00:00Z")));
  auto unread = list_notifications(*conn, 100, true);
  ASSERT_TRUE(unread);
  EXPECT_EQ(ids(*unread), (std::vector<std::string>{"n2", "n3", "n1"}));

  EXPECT_EQ(delete_notification(*conn, "n3"), true);
  EXPECT_EQ(delete_notification(*conn, "n3"), false);
  EXPECT_EQ(list_notifications(*conn, 100, false)->size(), 2u);
}

TEST_F(NotificationsTest, NotificationWithANonIntegerReadFlagFailsTheList) {
  // Raw SQL is used to get the text 'yes' into `read`. The index in the error counts from zero, so
  // 4 is the fifth column.
  exec(
      "INSERT INTO notifications (id, title, body, urgency, read, created_at) "
      "VALUES ('n', 't', 'b', 'low', 'yes', '2024')");
  auto conn = store::lock_store_connection(store());
  auto rows = list_notifications(*conn, 10, false);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().to_string(),
            "SQLite error: Invalid column type Text at index: 4, name: read");
}

}  // namespace
}  // namespace zelk::notifications

/*
 * Checks how session rows are saved, listed and deleted through a real store, reading the table
 * with raw SQL where the row functions would hide what is stored. A session may name a workspace
 * or none, but a named one must already have its row, so tests that link the two save the
 * workspace first. Listing is held to newest first by creation text, and to coping with rows the
 * save function would not write.
 */
#include "core/stored_sessions.h"

#include <gtest/gtest.h>

#include "core/workspace_rows.h"
#include "core_store_fixture.h"

namespace zelk::core {
namespace {

using StoreTest = testing::CoreStoreTest;
using text::Uuid;

class SessionsTest : public StoreTest {
 protected:
  Uuid stored_workspace() {
    Uuid id = Uuid::new_v4();
    auto saved = save_workspace_row(store(), {id, "w", std::nullopt, "{}", "t", "t"});
    // EXPECT, since ASSERT returns without a value and cannot be used in a function that returns
    // an id.
    EXPECT_TRUE(saved) << saved.error().to_string();
    return id;
  }
};

TEST_F(SessionsTest, SaveListAndDeleteRoundTrip) {
  const Uuid ws = stored_workspace();
  const SessionRow older{Uuid::new_v4(), ws, R"({"a":1})", "2024-01-01T00:00:00Z"};
  const SessionRow newer{Uuid::new_v4(), std::nullopt, "not json at all", "2024-02-01T00:00:00Z"};
  ASSERT_TRUE(save_session_row(store(), older));
  ASSERT_TRUE(save_session_row(store(), newer));

  auto rows = list_session_rows(store());
  ASSERT_TRUE(rows) << rows.error().to_string();
  ASSERT_EQ(rows->size(), 2u);
  // Saved second but listed first: the order comes from the creation time, 2024-02 before 2024-01.
  EXPECT_EQ((*rows)[0].id, newer.id);
  EXPECT_EQ((*rows)[0].workspace_id, std::nullopt);
  EXPECT_EQ((*rows)[0].snapshot_json, "not json at all");
  EXPECT_EQ((*rows)[1].id, older.id);
  EXPECT_EQ((*rows)[1].workspace_id, ws);
  EXPECT_EQ(query_text("SELECT workspace_id FROM sessions WHERE created_at LIKE '2024-01%'"),
            ws.to_string());

  // Same id again: replaced whole.
  ASSERT_TRUE(save_session_row(store(), {older.id, std::nullopt, "x", "2023-01-01T00:00:00Z"}));
  EXPECT_EQ(count("sessions"), 2);

  EXPECT_EQ(delete_session_row(store(), older.id.to_string()), true);
  EXPECT_EQ(delete_session_row(store(), older.id.to_string()), false);
  // The id text is matched exactly, not parsed.
  EXPECT_EQ(delete_session_row(store(), "{" + newer.id.to_string() + "}"), false);
  EXPECT_EQ(count("sessions"), 1);
}

TEST_F(SessionsTest, SessionNamingAnUnknownWorkspaceIsRefused) {
  auto saved = save_session_row(store(), {Uuid::new_v4(), Uuid::new_v4(), "{}", "t"});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(), "SQLite error: FOREIGN KEY constraint failed");
  EXPECT_EQ(count("sessions"), 0);
}

TEST_F(SessionsTest, ListingToleratesOddStoredRows) {
  // The last column sets the listing order: with '4' planted below, the rows come back as 4, 3, 2,
  // and '1' is dropped.
  exec(R"sql(
    INSERT INTO sessions VALUES ('not-a-uuid', NULL, '{}', '3');
    INSERT INTO sessions VALUES ('6B1F0C52D1A44B5E9C3A2F0E8D7C6B5A', NULL, '{}', '2');
    INSERT INTO sessions VALUES ('x', NULL, X'2A', '1');
  )sql");
  // A workspace id that is no UUID: planted without the foreign key check.
  exec(
      "PRAGMA foreign_keys=OFF; INSERT INTO sessions VALUES ('y', 'zzz', '{}', '4'); "
      "PRAGMA foreign_keys=ON;");

  auto rows = list_session_rows(store());
  ASSERT_TRUE(rows) << rows.error().to_string();
  ASSERT_EQ(rows->size(), 3u);  // the row with an binary snapshot is left out
  // An unreadable session id becomes nil and an unreadable workspace id becomes none, so neither
  // costs the row.
  EXPECT_TRUE((*rows)[0].id.is_nil());
  EXPECT_EQ((*rows)[0].workspace_id, std::nullopt);
  EXPECT_TRUE((*rows)[1].id.is_nil());
  // Stored in upper case without dashes, yet still parsed, and printed in the usual form.
  EXPECT_EQ((*rows)[2].id.to_string(), "6b1f0c52-d1a4-4b5e-9c3a-2f0e8d7c6b5a");
}

}  // namespace
}  // namespace zelk::core

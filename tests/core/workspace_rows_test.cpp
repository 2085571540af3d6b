/*
 * Checks how workspace rows are saved, listed, deleted and repaired in the SQLite store that the
 * base fixture provides. A save touches two places, the row itself and a last-known-good copy in
 * workspace_snapshots, so the tests read both after each step and compare them. The SQL helpers of
 * the fixture plant states that the save functions would not produce, such as a refusing trigger
 * or a column of the wrong type.
 */
#include "core/workspace_rows.h"

#include <gtest/gtest.h>

#include "core/stored_sessions.h"
#include "core_store_fixture.h"
#include "support/log_capture.h"
#include "text/rfc3339.h"

namespace zelk::core {
namespace {

using StoreTest = testing::CoreStoreTest;
using text::Uuid;

// Valid JSON whose only feature is its depth: nested(2) gives "[[]]". It serves to probe the
// nesting limit from both sides.
std::string nested(int depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

class WorkspaceRowsTest : public StoreTest {
 protected:
  // ASSERT_TRUE needs a void function and leaves only this helper, so after a failed save the
  // calling test still runs on.
  void save(const std::string& state, const std::string& updated_at = "2024-01-01T00:00:00Z") {
    auto saved = save_workspace_row(store(), {id_, "main", "/src/app", state, "c", updated_at});
    ASSERT_TRUE(saved) << saved.error().to_string();
  }
  // A failed load and an empty slot both come back as nullopt. The EXPECT_TRUE tells them apart by
  // failing the test on an error.
  std::optional<std::string> lkg() {
    auto text = load_last_known_good(store(), id_);
    EXPECT_TRUE(text) << text.error().to_string();
    return text ? *text : std::nullopt;
  }
  // Goes to the table by SQL instead of through the row functions, so it shows the text exactly as
  // stored.
  std::optional<std::string> primary() {
    return query_text("SELECT state_json FROM workspaces WHERE id = '" + id_.to_string() + "'");
  }

  // Not const, because the table-driven test below takes a new id for each case.
  Uuid id_ = Uuid::new_v4();
};

TEST_F(WorkspaceRowsTest, LastKnownGoodTrailsOneSaveBehind) {
  save(R"({"v":1})", "2024-01-01T00:00:01Z");
  EXPECT_EQ(primary(), R"({"v":1})");
  EXPECT_EQ(lkg(), R"({"v":1})");  // a first save seeds the slot with itself

  // The slot receives what the row held before this save, so it now trails with v1.
  save(R"({"v":2})", "2024-01-01T00:00:02Z");
  EXPECT_EQ(primary(), R"({"v":2})");
  EXPECT_EQ(lkg(), R"({"v":1})");
  // The copy carries the time of the save that made it, second 02, not that of the text it holds,
  // second 01.
  EXPECT_EQ(query_text("SELECT updated_at FROM workspace_snapshots"), "2024-01-01T00:00:02Z");

  // Saving the same text again lets the slot catch up. The default time is older than the last
  // one, which shows that the copy follows the order of saves and not the timestamps.
  save(R"({"v":2})");
  EXPECT_EQ(lkg(), R"({"v":2})");
  EXPECT_EQ(count("workspace_snapshots"), 1);
  EXPECT_EQ(query_text("SELECT slot FROM workspace_snapshots"), "last_known_good");
}

TEST_F(WorkspaceRowsTest, OnlyJsonTextEntersTheLastKnownGoodSlot) {
  struct Case {
    const char* name;
    std::string stored;  // what the row holds before the next save
    bool copied;
  };
  // The test for entry is JSON syntax, not the shape of a snapshot, so "[]" passes. Nesting is
  // allowed up to 128 levels, and one more is refused.
  const Case cases[] = {
      {"truncated object", "{", false},
      {"json that is no snapshot", "[]", true},
      {"json white space around", " \t\r\n{} \n", true},
      {"trailing text", "{} x", false},
      {"form feed is no json white space", "\f{}", false},
      {"byte order mark", "\xEF\xBB\xBF{}", false},
      {"empty text", "", false},
      {"128 levels", nested(128), true},
      {"129 levels", nested(129), false},
      {"invalid utf-8 in a string", "[\"\xff\"]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new id starts each case with an empty slot, so nothing carries over from the case before.
    id_ = Uuid::new_v4();
    // Seeds the slot with a known text. A refused copy must leave this text in place, which
    // differs from clearing the slot.
    save(R"({"good":true})");
    {
      // The scope ends the statement and gives up the connection before save() goes to the same
      // store.
      auto conn = store::lock_store_connection(store());
      // Bound parameters carry the quotes, control characters and invalid bytes of the cases,
      // which SQL text put together by hand could not.
      auto st = conn->prepare("UPDATE workspaces SET state_json = ?1 WHERE id = ?2");
      ASSERT_TRUE(st);
      ASSERT_TRUE(st->bind(1, c.stored).bind(2, id_.to_string()).run());
    }
    save(R"({"next":true})");
    EXPECT_EQ(primary(), R"({"next":true})");
    // For example, "{} x" in the row leaves the good text in the slot, while "[]" replaces it. In
    // both cases the new row text is saved.
    EXPECT_EQ(lkg(), c.copied ? c.stored : R"({"good":true})");
  }
}

// On a first save the new text is its own candidate for the slot. As "{" does not parse, the row
// is written but the slot stays empty.
TEST_F(WorkspaceRowsTest, FirstSaveOfTextThatIsNotJsonLeavesNoCopy) {
  save("{");
  EXPECT_EQ(primary(), "{");
  EXPECT_EQ(lkg(), std::nullopt);
}

TEST_F(WorkspaceRowsTest, FailedSaveLeavesNothingBehind) {
  save(R"({"v":1})");
  save(R"({"v":2})");
  // Make the row write fail after the last-known-good copy was already written.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON workspaces BEGIN SELECT RAISE(ABORT, 'refused'); "
      "END;");
  // The trigger refuses this although the row exists, so the test relies on the save writing the
  // row by an INSERT.
  auto saved = save_workspace_row(store(), {id_, "main", std::nullopt, R"({"v":3})", "c", "u"});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(), "SQLite error: refused");
  EXPECT_EQ(primary(), R"({"v":2})");
  // The copy step had already put v2 here. Finding v1 shows that the copy was rolled back together
  // with the row.
  EXPECT_EQ(lkg(), R"({"v":1})");

  // The connection is usable again afterwards: no transaction was left open.
  exec("DROP TRIGGER refuse");
  save(R"({"v":3})");
  EXPECT_EQ(lkg(), R"({"v":2})");
}

TEST_F(WorkspaceRowsTest, ListReturnsRowsNewestFirst) {
  auto empty = list_workspace_rows(store());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  const Uuid a = Uuid::new_v4(), b = Uuid::new_v4();
  // The times are out of step with the order of insertion, so a list in insertion order would
  // fail.
  ASSERT_TRUE(save_workspace_row(store(), {a, "a", std::nullopt, "{}", "c1", "2024-01-01"}));
  ASSERT_TRUE(save_workspace_row(store(), {b, "b", "/p", "[1]", "c2", "2024-03-01"}));
  // An id that is no UUID does not cost the row its place: it is listed with the nil id.
  exec("INSERT INTO workspaces VALUES ('garbage', 'g', NULL, '{}', 'c', '2024-02-01')");
  // A blob where text is expected makes this row unreadable. It has the newest time, yet the rows
  // after it must still be returned.
  exec("INSERT INTO workspaces VALUES ('skipped', 's', NULL, X'05', 'c', '2024-04-01')");

  zelk::testing::LogCapture log;
  auto rows = list_workspace_rows(store());
  // The row left out is named in a warning, as other unreadable rows are.
  EXPECT_NE(log.text().find("WARN zelk_core::service: workspace row is unreadable and was "
                            "skipped workspace_id=skipped error=SQLite error: Invalid column "
                            "type Blob at index: 3, name: state_json"),
            std::string::npos)
      << log.text();
  ASSERT_TRUE(rows) << rows.error().to_string();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].id, b);
  EXPECT_EQ((*rows)[0].project_path, "/p");
  EXPECT_EQ((*rows)[0].state_json, "[1]");
  EXPECT_EQ((*rows)[0].created_at, "c2");
  EXPECT_TRUE((*rows)[1].id.is_nil());
  EXPECT_EQ((*rows)[1].name, "g");
  EXPECT_EQ((*rows)[2].id, a);
  EXPECT_EQ((*rows)[2].project_path, std::nullopt);
}

TEST_F(WorkspaceRowsTest, DeleteRemovesTheRowAndItsCopies) {
  save(R"({"v":1})");
  save(R"({"v":2})");
  // The result says whether a workspace row was removed, hence false for the second call.
  EXPECT_EQ(delete_workspace_row(store(), id_), true);
  EXPECT_EQ(count("workspaces"), 0);
  EXPECT_EQ(count("workspace_snapshots"), 0);
  EXPECT_EQ(delete_workspace_row(store(), id_), false);
}

TEST_F(WorkspaceRowsTest, DeleteOfAnUnknownWorkspaceStillClearsStrayCopies) {
  exec("INSERT INTO workspace_snapshots VALUES ('" + id_.to_string() +
       "', 'last_known_good', '{}', 't')");
  // The result is about the row alone: a copy is removed here, and the answer is still false.
  EXPECT_EQ(delete_workspace_row(store(), id_), false);
  EXPECT_EQ(count("workspace_snapshots"), 0);
}

TEST_F(WorkspaceRowsTest, DeleteCompletesWhileAStoredSessionNamesTheWorkspace) {
  save(R"({"v":1})");
  const Uuid other = Uuid::new_v4();
  ASSERT_TRUE(save_workspace_row(store(), {other, "other", std::nullopt, "{}", "c", "u"}));
  const Uuid session = Uuid::new_v4();
  // This session refers to the workspace about to go. The delete must clear the reference rather
  // than fail or take the session with it.
  ASSERT_TRUE(save_session_row(store(), {session, id_, R"({"s":1})", "t"}));
  ASSERT_TRUE(save_session_row(store(), {Uuid::new_v4(), other, "{}", "t"}));

  auto deleted = delete_workspace_row(store(), id_);
  ASSERT_TRUE(deleted) << deleted.error().to_string();
  EXPECT_TRUE(*deleted);
  EXPECT_EQ(primary(), std::nullopt);
  EXPECT_EQ(lkg(), std::nullopt);

  // The session survives with its snapshot, detached; the other workspace's is untouched.
  auto sessions = list_session_rows(store());
  ASSERT_TRUE(sessions);
  ASSERT_EQ(sessions->size(), 2u);
  // Rows are matched by id, as the test assumes no order for the list.
  for (const SessionRow& row : *sessions) {
    if (row.id == session) {
      EXPECT_EQ(row.workspace_id, std::nullopt);
      EXPECT_EQ(row.snapshot_json, R"({"s":1})");
    } else {
      EXPECT_EQ(row.workspace_id, other);
    }
  }
}

TEST_F(WorkspaceRowsTest, RepairWritesTheTextAndStampsTheTime) {
  // The broken text leaves the slot empty, so a copy made by the repair would show up below. The
  // old date makes a missing new stamp plain to see.
  save("{", "2000-01-01T00:00:00Z");
  const auto before = text::now_utc();
  ASSERT_TRUE(update_workspace_state_json(store(), id_, R"({"repaired":true})"));
  EXPECT_EQ(primary(), R"({"repaired":true})");

  const std::string stamp = query_text("SELECT updated_at FROM workspaces").value_or("");
  EXPECT_TRUE(stamp.ends_with("+00:00")) << stamp;
  auto parsed = text::parse_rfc3339(stamp);
  ASSERT_TRUE(parsed) << stamp;
  // The second of slack lets through a stamp cut to whole seconds: 12.0 against a start of 12.7
  // passes as 13.0.
  EXPECT_GE(*parsed + std::chrono::seconds(1), before);
  EXPECT_EQ(lkg(), std::nullopt);  // the slot is not touched

  // An id with no row: success, nothing written.
  ASSERT_TRUE(update_workspace_state_json(store(), Uuid::new_v4(), "{}"));
  EXPECT_EQ(count("workspaces"), 1);
}

}  // namespace
}  // namespace zelk::core

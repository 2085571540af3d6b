// The runner's audit log and the timeline of a conversation's calls as the front end reads
// them.
#include <gtest/gtest.h>

#include "tool_fixture.h"

namespace zelk::agent::testing {
namespace {

// Adds helpers for filling the log with many calls and for comparing row order by invocation id
// alone.
class TimelineTest : public ToolCommandsTest {
 protected:
  // `n` read calls of `conversation`, each prepared (and so audited) in turn.
  std::vector<std::string> calls(const std::string& conversation, int n) {
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) {
      // Returns the ids in the order of preparation, so a higher index means a newer call; the
      // tests below work out expected rows from that.
      ids.push_back(
          prepare("zelk_read_file", {{"path", "f" + std::to_string(i)}}, conversation)["id"]);
    }
    return ids;
  }
  static std::vector<std::string> ids_of(const json& rows) {
    std::vector<std::string> ids;
    for (const auto& row : rows) ids.push_back(row["invocation_id"]);
    return ids;
  }
};

TEST_F(TimelineTest, TheAuditLogIsAnsweredOldestFirst) {
  EXPECT_EQ(ok("agent_tool_audit"), json::array());
  const json call = write_call("a.txt");
  ok("agent_tool_approve", {{"id", call["id"]}});
  // The limit of 1 has no effect on this command: all three entries of the call come back.
  const json rows = ok("agent_tool_audit", {{"limit", 1}});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["message"], "prepared");
  EXPECT_EQ(rows[1]["message"], "approved");
  EXPECT_EQ(rows[2]["message"], "completed");
  EXPECT_EQ(rows[2]["status"], "completed");
  EXPECT_EQ(rows[2]["invocation_id"], call["id"]);
  // The row is the same JSON that the audit writer makes of the newest entry in the runner's
  // snapshot.
  EXPECT_EQ(rows[2], tools::write_tool_audit(runner().tool_audit_snapshot().back()));
}

TEST_F(TimelineTest, WithoutAConversationTheNewestEntriesComeNewestFirst) {
  const auto ids = calls("c", 90);
  const json all = ok("agent_tool_timeline");
  // The default limit of 80 applies. With 90 calls of one audit entry each, the rows run from
  // index 89 down to 89 - 79 = 10.
  ASSERT_EQ(all.size(), 80u);
  EXPECT_EQ(all[0]["invocation_id"], ids.back());
  EXPECT_EQ(all[79]["invocation_id"], ids[10]);
  // Without a conversation a limit of 0 is raised to 1, whereas with one it gives an empty list.
  const json one = ok("agent_tool_timeline", {{"limit", 0}});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0]["invocation_id"], ids.back());
  EXPECT_EQ(ok("agent_tool_timeline", {{"limit", 2}}).size(), 2u);
}

TEST_F(TimelineTest, AConversationsCallsComeAsRowsOldestFirst) {
  // Calls of another conversation are in the log first, to show that they are filtered out.
  calls("other", 2);
  const auto ids = calls("c", 85);
  const json three = ok("agent_tool_timeline", {{"conversation_id", "c"}, {"limit", 3}});
  // The limit picks the newest three of 85, indexes 82 to 84, but they are still listed oldest
  // first.
  EXPECT_EQ(ids_of(three), (std::vector<std::string>{ids[82], ids[83], ids[84]}));
  // A limit that is not a non-negative integer is the default of 80.
  for (const json& limit : {json(-1), json("5"), json(2.5), json(nullptr)}) {
    const json rows = ok("agent_tool_timeline", {{"conversationId", "c"}, {"limit", limit}});
    ASSERT_EQ(rows.size(), 80u) << limit.dump();
    EXPECT_EQ(rows.back()["invocation_id"], ids.back());
  }
  EXPECT_EQ(ok("agent_tool_timeline", {{"conversation_id", "c"}, {"limit", 0}}), json::array());
}

TEST_F(TimelineTest, RowsShowWhereEachCallStands) {
  // Long enough to push the argument text past the 160 characters that a row shows.
  const std::string long_path(300, 'p');
  const json pending = prepare("zelk_write_file", {{"path", long_path}}, "c");
  const json denied = write_call("d.txt", "c");
  ok("agent_tool_deny", {{"id", denied["id"]}});
  const json done = write_call("done.txt", "c");
  ok("agent_tool_approve", {{"id", done["id"]}});

  const json rows = ok("agent_tool_timeline", {{"conversation_id", "c"}});
  ASSERT_EQ(rows.size(), 3u);
  const std::string arguments = pending["arguments_json"];
  // A waiting call is dated by its creation and shows the start of its arguments as the message.
  // Its status is written "pendingapproval" here, without the underscore that the call's own
  // record has, so the two can't be compared directly.
  EXPECT_EQ(rows[0], json({{"at", pending["created_at"]},
                           {"invocation_id", pending["id"]},
                           {"tool_name", "zelk_write_file"},
                           {"grade", "confirm"},
                           {"status", "pendingapproval"},
                           {"duration_ms", nullptr},
                           {"message", arguments.substr(0, 160)},
                           {"success", nullptr},
                           {"target", workspace_.string()},
                           {"conversation_id", "c"}}));
  EXPECT_EQ(rows[1]["status"], "denied");
  // Once a call is denied, the message is its error and no longer its arguments.
  EXPECT_EQ(rows[1]["message"], "denied by user");
  EXPECT_EQ(rows[2]["status"], "completed");
  EXPECT_EQ(rows[2]["success"], true);
  // A completed call is dated by when it finished, not by when it was prepared, yet it keeps its
  // place in the list.
  EXPECT_EQ(rows[2]["at"], ok("agent_tool_get", {{"id", done["id"]}})["finished_at"]);
}

TEST_F(TimelineTest, AConversationWithoutCallsGetsTheNewestAuditEntries) {
  const auto ids = calls("c", 6);
  const json rows = ok("agent_tool_timeline", {{"conversation_id", "none"}, {"limit", 4}});
  // The fallback uses audit order, newest first, so a limit of 4 over six calls gives indexes 5
  // down to 2, all from a conversation that was not asked for.
  EXPECT_EQ(ids_of(rows), (std::vector<std::string>{ids[5], ids[4], ids[3], ids[2]}));
  // These rows have the shape of audit entries, not the timeline shape that a conversation's own
  // calls get.
  EXPECT_EQ(rows[0], tools::write_tool_audit(runner().tool_audit_snapshot().back()));
}

}  // namespace
}  // namespace zelk::agent::testing

/*
 * Turns tool invocations into JSON timeline rows and checks how the fields change once an
 * invocation has finished. A pending row shows its creation time and its arguments as the message;
 * a finished one shows the finish time and the error. Rows are made one for each invocation, while
 * the gathered ids hold no duplicates.
 */
#include "host_tools/timeline_rows.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zelk::host_tools {
namespace {

using nlohmann::json;
using tools::InvocationStatus;

// Sets only what a new invocation needs. The status and the optional fields keep their defaults,
// from which the first test expects "pendingapproval" and the nulls.
tools::ToolInvocation pending() {
  tools::ToolInvocation i;
  i.id = "inv-1";
  i.tool_name = "zelk_terminal_exec";
  i.grade = "confirm";
  i.arguments_json = R"({"command":"ls"})";
  i.created_at = "2026-01-01T00:00:00Z";
  return i;
}

TEST(TimelineRows, PendingAndFinishedInvocations) {
  // Compares the whole object, so an added or dropped key fails the test too.
  EXPECT_EQ(timeline_row_from_invocation(pending()), json({{"at", "2026-01-01T00:00:00Z"},
                                                           {"conversation_id", nullptr},
                                                           {"duration_ms", nullptr},
                                                           {"grade", "confirm"},
                                                           {"invocation_id", "inv-1"},
                                                           {"message", R"({"command":"ls"})"},
                                                           {"status", "pendingapproval"},
                                                           {"success", nullptr},
                                                           {"target", nullptr},
                                                           {"tool_name", "zelk_terminal_exec"}}));

  auto done = pending();
  done.conversation_id = "c";
  done.workspace_root = "/w";
  done.finished_at = "2026-01-01T00:00:05Z";
  done.status = InvocationStatus::TimedOut;
  done.result = tools::ToolResult{"call", "out", false};
  done.error = std::string(500, 'e');
  const auto row = timeline_row_from_invocation(done);
  EXPECT_EQ(row["at"], "2026-01-01T00:00:05Z");
  EXPECT_EQ(row["status"], "timedout");
  EXPECT_EQ(row["success"], false);
  EXPECT_EQ(row["target"], "/w");
  EXPECT_EQ(row["conversation_id"], "c");
  // The error is preferred to the result's "out" and is not shortened: all 500 characters stay,
  // although arguments are cut at 160.
  EXPECT_EQ(row["message"], std::string(500, 'e'));
  // Stays null even though the two timestamps are five seconds apart; no duration is worked out
  // from them.
  EXPECT_TRUE(row["duration_ms"].is_null());
  done.status = InvocationStatus::Cancelled;
  EXPECT_EQ(timeline_row_from_invocation(done)["status"], "cancelled");
}

TEST(TimelineRows, ArgumentsAreCutByCharactersAndIdsGathered) {
  auto i = pending();
  // 159 ASCII letters, then a two-byte character as the 160th, then more.
  i.arguments_json = std::string(159, 'a') + "\xc3\xa9" + std::string(40, 'b');
  // The two-byte character takes bytes 160 and 161, so a cut at 160 bytes would split it, while a
  // cut at 160 characters keeps it whole.
  EXPECT_EQ(timeline_row_from_invocation(i)["message"], std::string(159, 'a') + "\xc3\xa9");
  auto second = pending();
  second.id = "inv-2";
  const auto rows = timeline_rows({i, second, i});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1]["invocation_id"], "inv-2");
  // Three invocations give three rows in input order but two ids, because the first one is passed
  // twice.
  EXPECT_EQ(invocation_ids({i, second, i}).size(), 2u);
}

}  // namespace
}  // namespace zelk::host_tools

/*
 * Checks the JSON and text replies about automations against files that the tests put into the
 * daemon's state folder. Cards go into the spool folder, and the registry and heartbeat beside it;
 * the inbox audit and the run list then read them back. The audit shows the oldest cards first,
 * the run list the newest. The expectations of empty forms and exact counts need a state folder
 * without files from another test. The last two tests cover replies for a missing workspace root,
 * conversation or task runtime.
 */
#include "host_tools/automation_tools.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "automations/cards.h"
#include "automations/daemon_files.h"
#include "host_tools/inbox_rows.h"
#include "support/host_folders.h"
#include "text/rfc3339.h"

namespace zelk::host_tools {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// `n` becomes the minute of the creation time, so a higher number means a newer card: 7 gives
// 09:07. It has to stay within 0 to 59 for the time to be valid.
automations::ProposedAction spool_card(int n, std::string workspace = "w1") {
  char created[32];
  std::snprintf(created, sizeof created, "2025-03-04T09:%02d:00.000Z", n);
  return {"zelk.proposed-action.v1",
          "card-" + std::to_string(n),
          "automation_due",
          "Automation due: " + std::to_string(n),
          "why",
          "action",
          "open",
          "zelkd.schedule",
          std::move(workspace),
          "automation#a#x",
          created,
          std::nullopt};
}

fs::path spool_dir() {
  return automations::daemon_state_dir() / automations::kSpoolFolder;
}

// Absent files are no error: every key is still there, with null, 0, false or an empty list.
// "openProposals" is null rather than 0 because the count is not known here, as the note says.
TEST(InboxAudit, WithoutAnyDaemonFilesReportsEmptyForms) {
  const Json report = Json::parse(audit_automation_inbox());
  EXPECT_EQ(report["daemon"], Json({{"heartbeatFresh", false},
                                    {"lastTickAt", nullptr},
                                    {"pid", nullptr},
                                    {"version", nullptr},
                                    {"runnableAutomations", nullptr}}));
  EXPECT_EQ(report["spool"],
            Json({{"pendingCards", 0}, {"oldestPendingAt", nullptr}, {"cards", Json::array()}}));
  EXPECT_EQ(report["workspaces"], Json::array());
  EXPECT_EQ(report["registeredWorkspaces"], 0);
  EXPECT_EQ(report["openProposals"], nullptr);
  EXPECT_TRUE(report["note"].get<std::string>().starts_with("open_proposals_not_server_side: "));
}

TEST(InboxAudit, ShowsTheTenOldestCardsAndWhetherTheirWorkspaceIsRegistered) {
  // Written from the newest to the oldest, so an oldest-first reply cannot simply be the order of
  // writing. Card 1 alone names "W1".
  for (int n = 12; n >= 1; --n) {
    ASSERT_TRUE(automations::write_spool_card(spool_dir(), spool_card(n, n == 1 ? "W1" : "w1")));
  }
  // A valid card with the earliest time, 09:00, under an upper-case extension. It is not read: the
  // count stays 12 and the oldest time stays 09:01.
  zelk::testing::write_file_bytes(spool_dir() / "x.JSON",
                                  automations::card_to_pretty_json(spool_card(0)));
  zelk::testing::write_file_bytes(spool_dir() / "broken.json", "{");
  // One workspace is registered, under the lower-case id, so the comparison of ids is seen to be
  // exact.
  ASSERT_TRUE(automations::write_registry(automations::daemon_state_dir() / "workspaces.json",
                                          {{"/work", "w1", "2025-03-04T08:00:00.000Z"}}));
  // A heartbeat whose time does not read is stale, its other fields still shown.
  ASSERT_TRUE(automations::write_heartbeat(automations::daemon_state_dir() / "heartbeat.json",
                                           {7, "zelkd/1", "soon", 1, 2}));
  const Json report = Json::parse(audit_automation_inbox());
  // The count covers all the readable cards, while the rows stop at ten: cards 11 and 12 are
  // counted but not shown.
  EXPECT_EQ(report["spool"]["pendingCards"], 12);
  EXPECT_EQ(report["spool"]["oldestPendingAt"], "2025-03-04T09:01:00.000Z");
  const Json& rows = report["spool"]["cards"];
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[0], Json({{"kind", "automation_due"},
                           {"title", "Automation due: 1"},
                           {"sourceKey", "automation#a#x"},
                           {"createdAt", "2025-03-04T09:01:00.000Z"},
                           {"workspaceRegistered", false}}));  // "W1" is not "w1"
  EXPECT_EQ(rows[9]["title"], "Automation due: 10");
  EXPECT_EQ(rows[9]["workspaceRegistered"], true);
  EXPECT_EQ(report["workspaces"], Json::array({{{"workspaceID", "w1"},
                                                {"root", "/work"},
                                                {"registeredAt", "2025-03-04T08:00:00.000Z"}}}));
  EXPECT_EQ(report["daemon"]["heartbeatFresh"], false);
  // The process id is reported even though the heartbeat is not fresh.
  EXPECT_EQ(report["daemon"]["pid"], 7);
  // Reading drained nothing.
  EXPECT_EQ(automations::read_spool_cards(spool_dir()).size(), 12u);
}

TEST(AutomationRuns, ListsTheNewestThirtyTwoCards) {
  // Minutes 0 to 39 give forty cards. The newest 32 run from card 39 down to card 8, since 39 - 31
  // = 8.
  for (int n = 0; n < 40; ++n)
    ASSERT_TRUE(automations::write_spool_card(spool_dir(), spool_card(n)));
  // A card without a creation time must not push a dated one out of the 32.
  zelk::testing::write_file_bytes(spool_dir() / "no-time.json", R"({"id":"no-time"})");
  zelk::testing::write_file_bytes(spool_dir() / "broken.json", "{");
  const Json runs = Json::parse(*list_automation_runs());
  // Counts the cards listed, not the forty in the folder.
  EXPECT_EQ(runs["count"], 32);
  EXPECT_EQ(runs["spooled_cards"][0]["id"], "card-39");
  EXPECT_EQ(runs["spooled_cards"][31]["id"], "card-8");
  // Empties the spool, so that the undated card now fits into the list and its place can be seen:
  // after the dated one.
  fs::remove_all(spool_dir());
  zelk::testing::write_file_bytes(spool_dir() / "a.json",
                                  automations::card_to_pretty_json(spool_card(1)));
  zelk::testing::write_file_bytes(spool_dir() / "no-time.json", R"({"id":"no-time"})");
  const Json two = Json::parse(*list_automation_runs());
  EXPECT_EQ(two["spooled_cards"][1]["id"], "no-time");
}

TEST(AutomationList, NeedsAWorkspaceRoot) {
  // A plain text line rather than JSON, yet returned as a value and not as an error result.
  EXPECT_EQ(*list_automations(std::nullopt), "error: workspace_root required");
  // A root that does not exist answers with an empty list, in the same form as a root without
  // automations.
  const Json empty = Json::parse(*list_automations("/no/such/root"));
  EXPECT_EQ(empty, Json({{"automations", Json::array()},
                         {"count", 0},
                         {"daemon_heartbeat", nullptr},
                         {"workspace_root", "/no/such/root"}}));
}

TEST(TaskTimeline, AnswersWithoutConversationOrTasks) {
  // Compared as raw text, which also fixes the order of the keys. The runtime is null in both
  // calls, so the missing conversation is reported before the missing runtime.
  EXPECT_EQ(*task_timeline(nullptr, std::nullopt),
            R"({"error":"no_task","message":"No task bound to this conversation yet. Tasks are )"
            R"(created on first mutating tool or goal update.","ok":false})");
  EXPECT_EQ(*task_timeline(nullptr, "c1"), R"({"error":"task_runtime_unavailable","ok":false})");
}

}  // namespace
}  // namespace zelk::host_tools

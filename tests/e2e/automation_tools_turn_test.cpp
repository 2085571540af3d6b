// The automation host tools inside a real agent turn: the loopback provider plays the model
// and the test reads what each call answered from the next request the model got.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/fake_provider.h"
#include "support/host_calls.h"
#include "support/host_folders.h"
#include "support/host_restarts.h"
#include "support/sse_script.h"
#include "support/tool_results.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

// Runs four reporting tools in one agent turn and checks what they say about automation
// definitions, the spool and the daemon. The fixture supplies the host's options and a scripted
// provider, and the base class starts the host with start(). The order of the setup matters:
// definitions are written, the workspace is opened and synced, and a card is put in the spool, all
// before the turn. The provider then asks for the tools in a single reply, and each answer is
// picked out by its call id.
class AutomationToolsTurnE2E : public HostRestartTest {
 protected:
  HostOptions options() const override {
    HostOptions o = host_options();
    o.env = {{"OPENAI_API_KEY", "sk-e2e"}};
    return o;
  }
  FakeProvider provider_;
};

TEST_F(AutomationToolsTurnE2E, ReportDefinitionsSpoolAndDaemon) {
  start();
  const fs::path project = fs::path(std::getenv("HOME")) / "auto-project";
  // Neither file gives a name, so "standup" is taken from the file name. In draft.md "someday" is
  // no usable schedule: the draft must still be listed, but not as runnable.
  write_file_bytes(project / ".zelk/automations/standup.md",
                   "---\nschedule: every 5m\nbudget: 15\n---\nPost the standup.\n");
  write_file_bytes(project / ".zelk/automations/draft.md", "---\nschedule: someday\n---\nLater.\n");
  ok("workspace_create", {{"name", "p"}, {"projectPath", project.string()}});
  // The sync registers the project and ticks in the host; a card waits in the spool.
  ok("automations_sync");
  const fs::path spool = fs::path(std::getenv("XDG_CONFIG_HOME")) / "zelk/automations/spool";
  // Written after the sync, so the card is still waiting when the tools look. Its workspaceID
  // belongs to no registered workspace, which the audit must report as workspaceRegistered false.
  write_file_bytes(
      spool / "c1.json",
      R"({"schema":"zelk.proposed-action.v1","id":"c1","kind":"automation_due",)"
      R"("title":"Automation due: standup","why":"w","action":"a","status":"open",)"
      R"("source":"zelkd.schedule","workspaceID":"nobody","sourceKey":"automation#standup#x",)"
      R"("createdAt":"2025-03-04T09:00:00.000Z"})");

  // The second reply is needed to end the turn after the four results have been sent back.
  provider_.push(calls_reply({{"list", "zelk_automation_list"},
                              {"runs", "zelk_automation_runs"},
                              {"audit", "zelk_inbox_audit"},
                              {"timeline", "zelk_task_timeline"}}));
  provider_.push(text_reply("reported"));
  const auto request = host().send("agent_chat_send", {{"message", "report automations"},
                                                       {"conversation_id", "auto-conv"},
                                                       {"request_id", "req-1"},
                                                       {"base_url", provider_.base_url()},
                                                       {"mode", "execute"}});
  const auto response = host().wait_response(request, std::chrono::seconds(60));
  // Stops here when no answer came within the 60 seconds, since the next line reads the response.
  ASSERT_TRUE(response);
  ASSERT_EQ((*response)["ok"], true) << response->dump();

  const Json list = Json::parse(tool_result_of(provider_, "list"));
  EXPECT_EQ(list["count"], 2);
  EXPECT_EQ(list["workspace_root"], project.string());
  EXPECT_EQ(list["automations"][0]["slug"], "draft");
  EXPECT_EQ(list["automations"][0]["runnable"], false);
  // The whole object is compared, so an added or missing key fails the test; an unset preset must
  // be present as null.
  EXPECT_EQ(list["automations"][1],
            Json({{"slug", "standup"},
                  {"name", "standup"},
                  {"schedule", "every 5m"},
                  {"enabled", true},
                  {"runnable", true},
                  {"preset", nullptr},
                  {"budget_minutes", 15},
                  {"path", (project / ".zelk/automations/standup.md").string()}}));
  EXPECT_EQ(list["daemon_heartbeat"]["version"], "zelkd/1");

  const Json runs = Json::parse(tool_result_of(provider_, "runs"));
  EXPECT_EQ(runs["count"], 1);
  EXPECT_EQ(runs["spooled_cards"][0]["id"], "c1");

  const Json audit = Json::parse(tool_result_of(provider_, "audit"));
  EXPECT_EQ(audit["ok"], true);
  EXPECT_EQ(audit["daemon"]["heartbeatFresh"], true);
  // Two automations are defined, but the draft cannot run, so one is counted.
  EXPECT_EQ(audit["daemon"]["runnableAutomations"], 1);
  EXPECT_EQ(audit["registeredWorkspaces"], 1);
  EXPECT_EQ(audit["workspaces"][0]["root"], project.string());
  EXPECT_EQ(audit["spool"]["pendingCards"], 1);
  EXPECT_EQ(audit["spool"]["oldestPendingAt"], "2025-03-04T09:00:00.000Z");
  EXPECT_EQ(audit["spool"]["cards"][0]["workspaceRegistered"], false);
  EXPECT_EQ(audit["openProposals"], nullptr);

  // Nothing was drained by the tools.
  EXPECT_TRUE(fs::exists(spool / "c1.json"));
  const Json timeline = Json::parse(tool_result_of(provider_, "timeline"));
  EXPECT_TRUE(timeline.is_object()) << timeline.dump();
}

}  // namespace
}  // namespace zelk::testing

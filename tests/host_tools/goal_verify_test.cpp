/*
 * Runs zelk_goal_verify through the dispatcher on a conversation placed straight into the host
 * state's table. add_conversation inserts the record and points ctx_ at it, so a test that skips
 * it calls the tool without a conversation id. The cases follow a done-when naming an existing
 * file, an absent done-when, and an id that is missing or unknown.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "conversation/records.h"
#include "host_tools_fixture.h"
#include "support/host_folders.h"

namespace zelk::host_tools {
namespace {

using Json = nlohmann::json;

class GoalVerifyTool : public testing::HostToolsTest {
 protected:
  // emplace keeps an entry that is already there, so a second call in one test would leave the
  // first done-when in force.
  void add_conversation(std::optional<std::string> done_when) {
    auto conversation = conversation::new_conversation("goal-conv", "Goal");
    conversation.session_memory.goal = "Ship the report";
    conversation.session_memory.goal_id = "g-1";
    conversation.session_memory.mission_done_when = std::move(done_when);
    state_->conversations.lock()->emplace("goal-conv", std::move(conversation));
    ctx_.conversation_id = "goal-conv";
  }
};

// The outer blanks and the stacked path:path:file: must come off before the file is found, yet
// done_when is returned exactly as stored.
TEST_F(GoalVerifyTool, ChecksTheDoneWhenPathBehindItsPrefixes) {
  const auto report = creds_.path() / "report.md";
  zelk::testing::write_file_bytes(report, "done");
  add_conversation(" path:path:file:" + report.string() + " ");
  const Json reply = Json::parse(reply_text("zelk_goal_verify"));
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["goal_id"], "g-1");
  EXPECT_EQ(reply["title"], "Ship the report");
  EXPECT_EQ(reply["complete"], true);
  EXPECT_EQ(reply["results"].size(), 1u);
  EXPECT_EQ(reply["done_when"], " path:path:file:" + report.string() + " ");
  EXPECT_EQ(
      reply["note"],
      "only observable predicates are checked; an empty predicate list can never auto-complete");
}

TEST_F(GoalVerifyTool, WithoutAnObservablePathNeverCompletes) {
  add_conversation(std::nullopt);
  const Json reply = Json::parse(reply_text("zelk_goal_verify"));
  EXPECT_EQ(reply["complete"], false);
  EXPECT_EQ(reply["results"], Json::array());
  EXPECT_EQ(reply["done_when"], nullptr);
}

TEST_F(GoalVerifyTool, NeedsAKnownConversation) {
  EXPECT_EQ(reply_text("zelk_goal_verify"), R"({"error":"missing_conversation","ok":false})");
  // No id at all gives an ordinary reply with ok false; an id that matches no conversation makes
  // the call itself fail.
  ctx_.conversation_id = "nobody";
  const auto reply = call("zelk_goal_verify");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Conversation not found: nobody");
}

}  // namespace
}  // namespace zelk::host_tools

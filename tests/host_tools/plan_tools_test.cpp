/*
 * Checks the plan and goal tools by calling them through the dispatcher and reading their effect
 * in two places, the in-memory conversation table and the store behind it. SetUp attaches the
 * store and seeds conversation c-1. memory() looks at the table's copy, while stored() empties the
 * table and fetches again, so it proves that a change was saved. The last two tests cover the path
 * where the table has no copy and the tool must load one first.
 */
#include "host_tools/plan_tools.h"

#include <gtest/gtest.h>

#include "agent_state/conversation_access.h"
#include "conversation/records.h"
#include "host_tools_fixture.h"

namespace zelk::host_tools::testing {
namespace {

using nlohmann::json;

class PlanToolsTest : public HostToolsTest {
 protected:
  void SetUp() override {
    attach_store();
    auto conv = conversation::new_conversation("c-1", "T");
    // A date far in the past makes a refreshed updated_at visible without depending on the clock's
    // resolution.
    conv.updated_at = "2000-01-01T00:00:00Z";
    state_->conversations.lock()->emplace("c-1", conv);
    ctx_.conversation_id = "c-1";
  }
  json reply(std::string_view tool, json args = json::object()) {
    return json::parse(reply_text(tool, std::move(args)));
  }
  // Returns a copy made while the table is locked, so the caller can inspect it freely. at()
  // throws if c-1 is not in the table.
  conversation::SessionMemory memory() {
    return state_->conversations.lock()->at("c-1").session_memory;
  }
  // The conversation as the store holds it, read back after dropping the table's copy.
  json stored() {
    // The lock is a temporary that ends with this statement, so the fetch below can take the
    // table's lock itself. Anything not yet saved is lost here, which is what makes the check
    // meaningful.
    state_->conversations.lock()->clear();
    auto fetched = agent_state::fetch_conversation({{"id", "c-1"}}, core(), *state_);
    EXPECT_TRUE(fetched);
    return fetched.value_or(json())["session_memory"];
  }
};

TEST_F(PlanToolsTest, UpdateGoalStoresTheStatusReport) {
  EXPECT_EQ(reply("zelk_update_goal"), json({{"ok", true},
                                             {"goal", nullptr},
                                             {"message", ""},
                                             {"goal_status_message", ""},
                                             {"blocked_reason", nullptr},
                                             {"completed", nullptr}}));
  // blockedReason is accepted in camel case, but completed must be a real boolean: the string
  // "true" is ignored and stays null.
  const auto r = reply("zelk_update_goal",
                       {{"message", "half way"}, {"blockedReason", "ci"}, {"completed", "true"}});
  EXPECT_EQ(r["blocked_reason"], "ci");
  EXPECT_TRUE(r["completed"].is_null());
  EXPECT_NE(state_->conversations.lock()->at("c-1").updated_at, "2000-01-01T00:00:00Z");
  reply("zelk_update_goal", {{"message", "done"}, {"completed", true}});
  const auto saved = stored();
  EXPECT_EQ(saved["goal_status_message"], "done");
  EXPECT_EQ(saved["goal_completed"], true);
}

// With neither a summary nor a goal the tool still replies, but reports linked false and leaves
// the goal unset.
TEST_F(PlanToolsTest, LinkPlanToGoalTakesTheSummaryOrTheGoal) {
  const auto empty = reply("zelk_link_plan_to_goal");
  EXPECT_EQ(empty["linked"], false);
  EXPECT_EQ(empty["goal_summary"], "");
  EXPECT_TRUE(memory().goal == std::nullopt);

  const auto linked =
      reply("zelk_link_plan_to_goal", {{"summary", "ship it"}, {"direction", "up"}});
  EXPECT_EQ(linked["linked"], true);
  EXPECT_EQ(linked["direction"], "up");
  EXPECT_EQ(linked["plan_status"], "linked");
  EXPECT_EQ(memory().goal, "ship it");
  const auto revision = memory().goal_revision;
  // A blank goal counts as none, so the goal already stored supplies the summary. Since the goal
  // does not change, its revision must not move either.
  const auto again = reply("zelk_link_plan_to_goal", {{"goal", "  "}});
  EXPECT_EQ(again["goal_summary"], "ship it");
  EXPECT_EQ(memory().goal_revision, revision);
  EXPECT_EQ(stored()["linked_goal_summary"], "ship it");
}

TEST_F(PlanToolsTest, SyncPolicyAndTheRefusedSync) {
  auto missing = call("zelk_set_plan_sync_policy");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "policy required");
  EXPECT_EQ(reply("zelk_set_plan_sync_policy", {{"policy", "weekly"}}),
            json({{"ok", false},
                  {"error", "invalid_policy"},
                  {"message", "Use off | milestones | always"}}));
  // The policy name is matched without regard to case and stored in lower case. Turning enabled
  // off keeps the policy "always" but makes the effective one "off".
  EXPECT_EQ(reply("zelk_set_plan_sync_policy", {{"policy", "Always"}, {"enabled", false}}),
            json({{"ok", true},
                  {"policy", "always"},
                  {"effective_policy", "off"},
                  {"sync_to_cli", false}}));
  // A present `enabled` of another type stops `sync_to_cli` from being read.
  EXPECT_EQ(reply("zelk_set_plan_sync_policy",
                  {{"policy", "always"}, {"enabled", "yes"}, {"sync_to_cli", true}})["sync_to_cli"],
            false);
  EXPECT_EQ(reply("zelk_set_plan_sync_policy",
                  {{"policy", "always"}, {"sync_to_cli", true}})["effective_policy"],
            "always");
  // The policy is active at this point, so the refusal comes from the lack of a channel to the CLI
  // and not from the policy.
  const auto sync = reply("zelk_sync_plan_to_cli");
  EXPECT_EQ(sync["ok"], false);
  EXPECT_EQ(sync["error"], "sync_channel_unavailable");
  EXPECT_EQ(sync["policy_active"], true);
  EXPECT_EQ(sync["has_cli_peer_binding"], false);
  EXPECT_EQ(sync["message_preview"], "");
  EXPECT_EQ(stored()["plan_sync_policy"], "always");
}

TEST_F(PlanToolsTest, PeerPlansWithoutExternalSessions) {
  EXPECT_EQ(reply("zelk_import_cli_plan", {{"role", "CLAUDE"}}),
            json({{"ok", false},
                  {"error", "cli_plan_not_found"},
                  {"message", "No structured plan/todo found in the recent CLI sessions."}}));
  EXPECT_EQ(reply("zelk_list_peer_plans"), json({{"ok", true},
                                                 {"active_peer_plan_id", nullptr},
                                                 {"sync_policy", "off"},
                                                 {"sync_to_cli", false},
                                                 {"count", 0},
                                                 {"plans", json::array()}}));
  auto no_id = call("zelk_activate_peer_plan");
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error(), "id required");

  // Slots as an import leaves them: a case-different id is another id.
  {
    auto table = state_->conversations.lock();
    // The slot is filled by position, so reordering the struct's fields would change this data.
    // The uneven blanks and empty line in the plan text are there for the preview check, which
    // expects them folded into single spaces.
    conversation::PeerPlanSlot slot{
        "Abc", "claude", "claude", "Ready", 0, 0, "  step one\n\n  step   two ", "/x", "t", ""};
    table->at("c-1").session_memory.peer_plans.push_back(slot);
  }
  EXPECT_EQ(reply("zelk_activate_peer_plan", {{"id", "abc"}}),
            json({{"ok", false}, {"error", "peer_plan_not_found"}, {"id", "abc"}}));
  // peer_plan_id works as another name for id.
  const auto activated = reply("zelk_activate_peer_plan", {{"peer_plan_id", "Abc"}});
  EXPECT_EQ(activated["active_peer_plan_id"], "Abc");
  EXPECT_EQ(activated["plan_status"], "Ready");
  const auto listed = reply("zelk_list_peer_plans");
  EXPECT_EQ(listed["count"], 1);
  EXPECT_EQ(listed["plans"][0]["active"], true);
  EXPECT_EQ(listed["plans"][0]["preview"], "step one step two");
  EXPECT_EQ(stored()["active_peer_plan_id"], "Abc");
}

// The first call saves the conversation; after the table is emptied, the second can succeed only
// by loading it from the store. An id found in neither place is an error.
TEST_F(PlanToolsTest, AConversationOnlyInTheStoreIsLoadedFirst) {
  reply("zelk_update_goal", {{"message", "stored"}});
  state_->conversations.lock()->clear();
  EXPECT_EQ(reply("zelk_update_goal", {{"message", "again"}})["message"], "again");
  ctx_.conversation_id = "ghost";
  auto ghost = call("zelk_update_goal");
  ASSERT_FALSE(ghost);
  EXPECT_EQ(ghost.error(), "Conversation not found: ghost");
  // Calls the handler directly with c-1, since ctx_ now names the ghost conversation and would
  // fail before the tool name mattered.
  EXPECT_EQ(
      handle_plan_sync_tool("c-1", "zelk_other", json::object(), core(), *state_, std::nullopt)
          .error(),
      "unknown plan tool `zelk_other`");
}

TEST_F(PlanToolsTest, AnEntryThatAppearedDuringTheStoreReadIsKept) {
  reply("zelk_update_goal", {{"message", "stored"}});
  state_->conversations.lock()->clear();
  // A turn puts its own copy in the table while the fetch has the stored one out.
  state_->after_store_read_for_tests = [&](std::string_view id) {
    auto rival = conversation::new_conversation(std::string(id), "T");
    rival.session_memory.goal = "rival goal";
    state_->conversations.lock()->emplace(std::string(id), rival);
  };
  // The loaded copy must give way to the entry already in the table. The update then lands on that
  // entry, which is why the rival goal and the new message are found together.
  const auto r = reply("zelk_update_goal", {{"message", "after"}});
  // Cleared so that a later store read does not insert the rival again.
  state_->after_store_read_for_tests = nullptr;
  EXPECT_EQ(r["goal"], "rival goal");
  const auto kept = memory();
  EXPECT_EQ(kept.goal, "rival goal");
  EXPECT_EQ(kept.goal_status_message, "after");
}

}  // namespace
}  // namespace zelk::host_tools::testing

// The mission chips and the Mission goal over a real store.
#include <gtest/gtest.h>

#include "agent_fixture.h"

namespace zelk::agent::testing {
namespace {

// Runs the goal and chip commands against one conversation, `c`, that starts in the store and not
// in the in-memory table. That start makes loading visible: a refused command must leave the table
// without it, and a successful one must answer the changed conversation and save it. The chip test
// needs no conversation and checks only the list and the prompt texts.
class MissionCommandsTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    store_row(conversation::new_conversation("c", "t"));  // only in the store at first
  }
};

TEST_F(MissionCommandsTest, SetGoalRefusesBeforeTouchingAnything) {
  EXPECT_EQ(error("agent_mission_set_goal", {{"goal", "g"}}), "conversation_id required");
  // The conversation exists but the goal is no text; since `c` is still absent from the table
  // afterwards, the arguments are checked before it is loaded.
  EXPECT_EQ(error("agent_mission_set_goal", {{"id", "c"}, {"goal", 3}}), "goal required");
  EXPECT_EQ(error("agent_mission_set_goal", {{"id", "ghost"}, {"goal", "g"}}),
            "Conversation not found: ghost");
  EXPECT_FALSE(in_table("ghost"));
  EXPECT_FALSE(stored("ghost"));
  EXPECT_FALSE(in_table("c"));
}

TEST_F(MissionCommandsTest, MissionGoalSetsTheSessionGoalAndMirrorsItIntoTheDigest) {
  json view =
      ok("agent_mission_set_goal", {{"id", "c"}, {"goal", "Ship v2"}, {"doneWhen", "tests pass"}});
  // This reference points into `view`, so it must not be used once `view` is assigned again below.
  const json& memory = view["session_memory"];
  EXPECT_EQ(memory["goal"], "Ship v2");
  EXPECT_EQ(memory["goal_id"], "goal-1");
  EXPECT_EQ(memory["goal_revision"], 1);
  EXPECT_EQ(memory["mission_done_when"], "tests pass");
  EXPECT_EQ(memory["scout_digest"]["goal"], "Ship v2");
  EXPECT_EQ(memory["scout_digest"]["verify_hints"], json::array({"tests pass"}));
  const std::string stamped = memory["scout_digest"]["updated_at"];
  EXPECT_FALSE(stamped.empty());
  // The stored memory must equal the answered one in full, so the change was saved and not only
  // shown.
  EXPECT_EQ(stored("c")->body["session_memory"], memory);

  // The same goal keeps its revision; the same done-when text is appended again.
  view = ok("agent_mission_set_goal",
            {{"conversation_id", "c"}, {"goal", "Ship v2"}, {"done_when", "tests pass"}});
  EXPECT_EQ(view["session_memory"]["goal_revision"], 1);
  EXPECT_EQ(view["session_memory"]["scout_digest"]["verify_hints"],
            json::array({"tests pass", "tests pass"}));

  // An empty goal clears the session goal and leaves an empty text in the digest.
  view = ok("agent_mission_set_goal", {{"id", "c"}, {"goal", ""}});
  EXPECT_EQ(view["session_memory"]["goal"], nullptr);
  EXPECT_EQ(view["session_memory"]["goal_revision"], 2);
  EXPECT_EQ(view["session_memory"]["scout_digest"]["goal"], "");
  // The last request carried no done-when text, so the earlier one stays.
  EXPECT_EQ(view["session_memory"]["mission_done_when"], "tests pass");
}

TEST_F(MissionCommandsTest, MissionChipListsAndBuildsPrompts) {
  const json list = ok("agent_mission_chip");
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(
      list[1],
      (json{{"id", "researchdeeper"}, {"label_en", "Research deeper"}, {"label_zh", "继续调研"}}));
  // A chip that is not text counts as missing, so `action` is read instead; with neither, the
  // answer is the list too.
  EXPECT_EQ(ok("agent_mission_chip", {{"chip", 4}, {"action", "list"}}), list);
  EXPECT_EQ(ok("agent_mission_chip", {{"chip", 4}}), list);

  struct Case {
    json args;
    std::string chip;
    std::string label_en;
    std::string prompt;
  };
  // Letter case is ignored in matching, but the chip comes back as it was typed. `action` stands
  // in for a missing chip, and `text` for a context that is not text. The context is trimmed, so "
  // launch " becomes "launch", and a blank one selects a prompt that needs no context.
  const Case cases[] = {
      {{{"chip", "SET_Goal"}, {"context", " launch "}},
       "SET_Goal",
       "Set goal",
       "Set Mission goal (done-when criteria) for:\nlaunch\nReturn goal + verify checklist."},
      {{{"action", "plan"}, {"text", "  the parser  "}},
       "plan",
       "Plan",
       "Produce a structured plan with steps and risks for:\nthe parser"},
      {{{"chip", "cite"}, {"context", "   "}},
       "cite",
       "Cite",
       "Cite the key sources from DuvuvEvediz and the last research turn."},
      {{{"chip", "Research"}, {"context", 1}, {"text", "x"}},
       "Research",
       "Research deeper",
       "Research deeper with sources. Expand on:\nx\nEnd with a sources checklist."},
  };
  for (const auto& c : cases) {
    const json answer = ok("agent_mission_chip", c.args);
    EXPECT_EQ(answer["chip"], c.chip);
    EXPECT_EQ(answer["label_en"], c.label_en);
    EXPECT_EQ(answer["prompt"], c.prompt) << c.args;
  }
  // Chip names are not trimmed, and the empty text is an unknown chip, not a request for the list.
  for (const char* unknown : {"x", "", " plan", "LIST", "research-deeper"}) {
    EXPECT_EQ(error("agent_mission_chip", {{"chip", unknown}}),
              std::string("unknown chip: ") + unknown);
  }
}

}  // namespace
}  // namespace zelk::agent::testing

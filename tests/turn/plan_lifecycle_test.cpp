// The plan tools' envelope moving the session plan: states, conversation mode, refusals
// kept out of the tool's result, the save and the workspace's plan file.
#include "turn/plan_lifecycle.h"

#include <gtest/gtest.h>

#include "conversation/plan_render.h"
#include "conversation/plan_state.h"
#include "support/host_folders.h"
#include "turn/envelope_fixture.h"

namespace zelk::turn::testing {
namespace {

using zelk::testing::read_file_bytes;

using conversation::ConversationMode;
using conversation::PlanStatus;
using conversation::StepStatus;

// Moves a session plan through its states and checks the copy in memory, the stored conversation
// and the plan file after a move. Moves arrive by two routes: run makes a real tool call, whose
// result hides a refusal, and apply hands an envelope straight to apply_plan_lifecycle, whose
// error comes back to the test. The plan starts with no status, and the normal path is draft,
// ready, executing, completed, so the order of calls matters in each test. The helper here builds
// the step list that an update takes, titling each step after its id.
json steps_json(std::initializer_list<std::pair<std::string, std::string>> steps) {
  json out = json::array();
  for (const auto& [id, status] : steps) {
    out.push_back({{"id", id}, {"title", "Step " + id}, {"status", status}});
  }
  return out;
}

class PlanLifecycleTest : public EnvelopeTest {
 protected:
  // Starts c1 in Chat mode so that entering the plan and executing it each show as a change of
  // mode. The inner block releases the table's lock before the test body runs.
  void SetUp() override {
    EnvelopeTest::SetUp();
    {
      auto table = ctx_.state->conversations.lock();
      table->at("c1").mode = ConversationMode::Chat;
    }
  }

  // An envelope only a crafted tool output carries: execute, cancel, complete.
  std::expected<void, std::string> apply(const std::string& action, json args = json::object(),
                                         const std::string& id = "c1") {
    const json envelope = {{"__zelk_plan_lifecycle", true}, {"action", action}, {"args", args}};
    return apply_plan_lifecycle(*ctx_.core, *ctx_.state, envelope, id);
  }

  // Statuses come in plan order, so a comparison also catches a step that was added, dropped or
  // moved.
  std::vector<StepStatus> step_statuses() {
    std::vector<StepStatus> out;
    for (const auto& step : in_memory().session_memory.plan_steps) out.push_back(step.status);
    return out;
  }
};

TEST_F(PlanLifecycleTest, ThePlanToolsMoveThePlanAndThePlanFileFollows) {
  // One move and the state expected after it. The refusal text is compared for rows applied as an
  // envelope; for rows that call a tool, the unchanged state is what shows the refusal.
  struct Step {
    std::string tool;  // a plan tool, or an action applied as a crafted envelope
    json args;
    std::string refusal;  // empty when the move is allowed; a tool's result never shows it
    PlanStatus status;
    ConversationMode mode;
    std::vector<StepStatus> steps;
    std::string file_holds;  // empty: no plan file
  };
  using S = StepStatus;
  // The rows share one conversation, so each starts where the one before it ended, and moving or
  // removing a row changes what later rows should expect. The refused rows repeat the state above
  // them: the update naming s9 leaves s1 and s2 pending and the plan in draft. A later update
  // names its steps once by "id" and once by "step_id", and both take effect. The forced
  // completion also closes s2, which was still in progress.
  const Step script[] = {
      {"zelk_exit_plan_mode",
       json::object(),
       "exit_plan_mode requires Draft status, got None",
       PlanStatus::none,
       ConversationMode::Chat,
       {},
       ""},
      {"zelk_enter_plan_mode",
       json::object(),
       "",
       PlanStatus::draft,
       ConversationMode::Plan,
       {},
       ""},
      {"zelk_exit_plan_mode",
       json::object(),
       "exit_plan_mode requires plan text or at least one step",
       PlanStatus::draft,
       ConversationMode::Plan,
       {},
       ""},
      {"zelk_update_plan",
       {{"plan", "Ship the parser"}, {"steps", steps_json({{"s1", "pending"}, {"s2", "pending"}})}},
       "",
       PlanStatus::draft,
       ConversationMode::Plan,
       {S::pending, S::pending},
       "- [ ] 1. Step s1"},
      {"zelk_update_plan",
       {{"step_updates", json::array({{{"id", "s9"}, {"status", "completed"}}})}},
       "unknown plan step id: s9",
       PlanStatus::draft,
       ConversationMode::Plan,
       {S::pending, S::pending},
       "- status: draft"},
      {"zelk_exit_plan_mode",
       json::object(),
       "",
       PlanStatus::ready,
       ConversationMode::Plan,
       {S::pending, S::pending},
       "- status: ready"},
      {"execute",
       json::object(),
       "",
       PlanStatus::executing,
       ConversationMode::Agent,
       {S::pending, S::pending},
       "- status: executing"},
      {"execute",
       json::object(),
       "execute requires Ready status, got Executing",
       PlanStatus::executing,
       ConversationMode::Agent,
       {S::pending, S::pending},
       "# Ship the parser"},
      {"zelk_update_plan",
       {{"step_updates", json::array({{{"id", "s1"}, {"status", "completed"}},
                                      {{"step_id", "s2"}, {"status", "in_progress"}}})}},
       "",
       PlanStatus::executing,
       ConversationMode::Agent,
       {S::completed, S::in_progress},
       "- [x] 1. Step s1\n- [~] 2. Step s2"},
      {"complete",
       {{"force", true}},
       "",
       PlanStatus::completed,
       ConversationMode::Agent,
       {S::completed, S::completed},
       "- status: completed"},
  };
  for (const auto& step : script) {
    SCOPED_TRACE(step.tool + " " + step.args.dump());
    // Taken before the move. The stamps are compared as strings, and an equal one passes, so a
    // move need not produce a later stamp.
    const std::string before = in_memory().updated_at;
    std::string refusal;
    // The name's prefix picks the route: plan tools go through a full call, bare actions through
    // apply.
    if (step.tool.starts_with("zelk_")) {
      // The model sees the envelope itself, moved or refused, and the call succeeds.
      const json result = run(step.tool, step.args);
      EXPECT_TRUE(
          result["output"].get<std::string>().starts_with(R"({"__zelk_plan_lifecycle":true,)"));
      EXPECT_EQ(result["success"], true);
    } else {
      auto applied = apply(step.tool, step.args);
      if (!applied) refusal = applied.error();
      // An allowed move leaves the text empty, so one comparison catches both an unexpected
      // refusal and a missing one.
      EXPECT_EQ(refusal, step.refusal);
    }
    const auto c = in_memory();
    EXPECT_EQ(c.session_memory.plan_status, step.status);
    EXPECT_EQ(c.mode, step.mode);
    EXPECT_EQ(step_statuses(), step.steps);
    EXPECT_GE(c.updated_at, before);
    // Refused or not, the conversation is saved, and the plan file mirrors what was saved.
    auto saved = stored("c1");
    ASSERT_TRUE(saved);
    // Comparing the whole session memory catches a change that reached memory but not the store.
    EXPECT_EQ(saved->session_memory, c.session_memory);
    EXPECT_EQ(saved->mode, c.mode);
    // Entering plan mode alone writes no file; the first one appears with the update that brings
    // text and steps.
    if (step.file_holds.empty()) {
      EXPECT_FALSE(std::filesystem::exists(plan_file()));
    } else {
      const std::string file = read_file_bytes(plan_file());
      EXPECT_EQ(file, conversation::render_plan_file(c.session_memory));
      // Equality with the renderer's output would hold whatever the renderer wrote, so a literal
      // fragment pins the text too, such as "- [x] 1. Step s1\n- [~] 2. Step s2" for a completed
      // step and one in progress.
      EXPECT_NE(file.find(step.file_holds), std::string::npos) << file;
    }
  }
}

// One step in each of five statuses: a and b, pending and in progress, become cancelled, while c,
// d and e keep the status they had.
TEST_F(PlanLifecycleTest, CancelEndsOnlyOpenStepsAndKeepsThePlan) {
  ASSERT_TRUE(apply("update", {{"plan", "p"},
                               {"steps", steps_json({{"a", "pending"},
                                                     {"b", "in_progress"},
                                                     {"c", "completed"},
                                                     {"d", "skipped"},
                                                     {"e", "cancelled"}})}}));
  ASSERT_TRUE(apply("cancel"));
  EXPECT_EQ(in_memory().session_memory.plan_status, PlanStatus::cancelled);
  EXPECT_EQ(in_memory().session_memory.plan, "p");
  EXPECT_EQ(step_statuses(), (std::vector<StepStatus>{StepStatus::cancelled, StepStatus::cancelled,
                                                      StepStatus::completed, StepStatus::skipped,
                                                      StepStatus::cancelled}));
  EXPECT_NE(read_file_bytes(plan_file()).find("- status: cancelled"), std::string::npos);
}

// Two conversations in the same state are held back for different reasons, which shows that each
// is judged by its own tool calls and not by those of the other.
TEST_F(PlanLifecycleTest, CompletionWithoutForceWeighsTheConversationsOwnEvidence) {
  ASSERT_TRUE(agent_state::load_or_create_conversation(*ctx_.core, *ctx_.state, "c2"));
  // The three calls must run in this order. The update brings a step and leaves the plan in draft,
  // which exit requires; exit makes it ready, which execute requires. A step without plan text is
  // enough to leave draft.
  for (const std::string id : {"c1", "c2"}) {
    ASSERT_TRUE(apply("update", {{"steps", steps_json({{"a", "pending"}})}}, id));
    ASSERT_TRUE(apply("exit", json::object(), id));
    ASSERT_TRUE(apply("execute", json::object(), id));
  }
  // c1 wrote a file with nothing to show it works; c2 had a tool fail.
  EXPECT_EQ(run("zelk_write_file", {{"path", "a.txt"}, {"content", "a"}})["success"], true);
  // The read fails because the file does not exist, and it is made under c2, so c1 has no failed
  // tool to its name.
  EXPECT_EQ(run("zelk_read_file", {{"path", "missing.txt"}}, "c2")["success"], false);

  auto c1 = apply("complete");
  ASSERT_FALSE(c1);
  // Only the start of the message is compared, so the wording after it is free to change.
  EXPECT_TRUE(c1.error().starts_with("extremity_gate: writes without verify evidence"));
  auto c2 = apply("complete", json::object(), "c2");
  ASSERT_FALSE(c2);
  EXPECT_TRUE(c2.error().starts_with("extremity_gate: failed tools present"));
  // A refused completion leaves the plan executing, so it can be tried again.
  EXPECT_EQ(in_memory("c1").session_memory.plan_status, PlanStatus::executing);
  EXPECT_EQ(in_memory("c2").session_memory.plan_status, PlanStatus::executing);

  // Force passes the gate although c2's failed call is still on record.
  ASSERT_TRUE(apply("complete", {{"force", true}}, "c2"));
  EXPECT_EQ(in_memory("c2").session_memory.plan_status, PlanStatus::completed);
}

TEST_F(PlanLifecycleTest, EnvelopesThatChangeNothing) {
  // An unknown action is an update; "Exit" is not "exit".
  ASSERT_TRUE(apply("enter"));
  // Treated as an update, it writes the plan text and leaves the status at draft; a real exit
  // would have asked for ready.
  ASSERT_TRUE(apply("Exit", {{"plan", "written by Exit"}}));
  EXPECT_EQ(in_memory().session_memory.plan_status, PlanStatus::draft);
  EXPECT_EQ(in_memory().session_memory.plan, "written by Exit");

  // A conversation neither in memory nor stored is not created.
  EXPECT_EQ(apply("enter", json::object(), "ghost").error(), "Conversation not found: ghost");
  EXPECT_FALSE(stored("ghost"));
  // Uses count because indexing the table could itself create the entry being looked for.
  EXPECT_EQ(ctx_.state->conversations.lock()->count("ghost"), 0u);

  // Through a call, with no conversation or an unknown one, the step changes nothing and the
  // call keeps the runner's output and success: no failed tool for a plan that cannot move.
  const auto before = in_memory();
  // The first round passes no conversation at all, the second an id that names none.
  for (const auto& conversation :
       {std::optional<std::string>(), std::optional<std::string>("ghost")}) {
    SCOPED_TRACE(conversation.value_or("none"));
    const json result = run("zelk_enter_plan_mode", json::object(), conversation);
    EXPECT_EQ(result["output"], R"({"__zelk_plan_lifecycle":true,"action":"enter","args":{}})");
    EXPECT_EQ(result["success"], true);
    EXPECT_EQ(ctx_.state->conversations.lock()->count("ghost"), 0u);
    EXPECT_FALSE(stored("ghost"));
    // Checked on c1, so a move with no usable conversation is seen not to land on the one that is
    // loaded.
    EXPECT_EQ(in_memory().session_memory, before.session_memory);
    EXPECT_EQ(in_memory().updated_at, before.updated_at);
  }
}

TEST_F(PlanLifecycleTest, AConversationOnlyInTheStoreIsLoadedAndMoved) {
  // Drops c1 from memory but not from the store, so the move has to load it before it can change
  // it. The lock lasts for this statement alone and is free again when apply runs.
  ctx_.state->conversations.lock()->erase("c1");
  ASSERT_TRUE(apply("enter"));
  EXPECT_EQ(in_memory().session_memory.plan_status, PlanStatus::draft);
  // Read back from the store, to show that the loaded copy was saved after the move.
  EXPECT_EQ(stored("c1")->mode, ConversationMode::Plan);
}

}  // namespace
}  // namespace zelk::turn::testing

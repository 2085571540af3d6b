// Mode, binding and session plan commands over a real store, a real workspace folder and
// the real tool runner whose calls are the plan's evidence.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "agent_fixture.h"
#include "core/workspace_ops.h"
#include "support/host_folders.h"
#include "text/ascii.h"
#include "tools/runner.h"

namespace zelk::agent::testing {
namespace {

using zelk::testing::read_file_bytes;

using conversation::ConversationMode;
using conversation::PlanStatus;
using conversation::StepStatus;
namespace fs = std::filesystem;

class PlanCommandsTest : public AgentTest {
 protected:
  // Puts a conversation into the table (and the store) with the plan given.
  void seed(const std::string& id, PlanStatus status,
            ConversationMode mode = ConversationMode::Chat,
            std::vector<conversation::PlanStep> steps = {},
            std::optional<std::string> plan = std::nullopt) {
    // The conversation is built directly, without the commands, so a test can begin from states
    // such as a ready plan with nothing in it.
    auto c = conversation::new_conversation(id, "t");
    c.mode = mode;
    // A fixed old time, so a test can tell whether a command stamped the conversation by comparing
    // against this text.
    c.updated_at = "2026-01-01T00:00:00+00:00";
    c.session_memory.plan_status = status;
    c.session_memory.plan_steps = std::move(steps);
    c.session_memory.plan = std::move(plan);
    // The store is written first because the next line moves the conversation away. Both copies
    // start out equal.
    store_row(c);
    // insert_or_assign lets a test seed the same id again. The table's lock lasts for this one
    // statement, so no command called later can block on it.
    ctx_.state->conversations.lock()->insert_or_assign(id, std::move(c));
  }
  // Returns a copy made under the lock, so it stays as it was while later commands change the
  // table. An unknown id throws.
  conversation::Conversation table_copy(const std::string& id) {
    auto table = ctx_.state->conversations.lock();
    return table->at(id);
  }
  // args is taken by value, so adding the id leaves the caller's object alone. An empty {} arrives
  // as null and becomes an object on the first key.
  json update(const std::string& id, json args) {
    args["conversation_id"] = id;
    return ok("agent_chat_plan_update", args);
  }
  // Same as update, but expects a refusal and returns its text.
  std::string refused_update(const std::string& id, json args) {
    args["conversation_id"] = id;
    return error("agent_chat_plan_update", args);
  }
  // A project folder as the active workspace; the plan file lives under it.
  fs::path open_project() {
    const auto project = folder_.path() / "project";
    fs::create_directories(project);
    // Creating the workspace does not end the set-up: it must also be selected, and its handle
    // from this answer is needed for that.
    auto created = core::create_workspace(*ctx_.core, "w", project.string());
    EXPECT_TRUE(created) << created.error();
    EXPECT_TRUE(core::select_workspace(*ctx_.core, created->handle));
    return project;
  }
};

// One finished, one running and one waiting step, so a test can see which of them an action
// touches.
const std::vector<conversation::PlanStep> kSteps = {
    {"s1", "Read", StepStatus::completed, std::nullopt},
    {"s2", "Write", StepStatus::in_progress, std::nullopt},
    {"s3", "Test", StepStatus::pending, "run ctest"},
};

TEST_F(PlanCommandsTest, EveryCommandNeedsATextIdAndCreatesNothingWithout) {
  for (const char* cmd : {"agent_chat_set_mode", "agent_chat_set_binding",
                          "agent_chat_execute_plan", "agent_chat_plan_update"}) {
    // None of these four holds a text id: no arguments, a number, a null, and no id key. With four
    // commands that makes 16 refused calls.
    for (const json& args : {json(nullptr), json{{"id", 5}}, json{{"conversation_id", nullptr}},
                             json{{"mode", "plan"}}}) {
      EXPECT_EQ(error(cmd, args), "conversation_id required") << cmd << args;
    }
  }
  EXPECT_TRUE(ctx_.state->conversations.lock()->empty());
  // The number 5 must not be turned into the text id "5".
  EXPECT_FALSE(stored("5"));
}

TEST_F(PlanCommandsTest, SetModeParsesTheTextAndMovesThePlanOnlyWhereItShould) {
  struct Case {
    ConversationMode from;
    PlanStatus status;
    bool with_steps;
    json mode;
    std::string want_mode;
    std::string want_status;
    std::size_t want_steps;
  };
  // Only letter case is forgiven: "PLAN" is read as plan, while a leading space, "planning" or a
  // number gives agent. The mode changes in every row, but the plan's status moves only in the
  // rows that enter Plan without a live plan or leave Plan for Agent with a ready one that has
  // content.
  const Case cases[] = {
      {ConversationMode::Chat, PlanStatus::none, false, "PLAN", "plan", "draft", 0},
      {ConversationMode::Chat, PlanStatus::none, false, " plan", "agent", "none", 0},
      {ConversationMode::Chat, PlanStatus::none, false, "planning", "agent", "none", 0},
      {ConversationMode::Chat, PlanStatus::none, false, 3, "agent", "none", 0},
      {ConversationMode::Agent, PlanStatus::none, false, "exec", "execute", "none", 0},
      {ConversationMode::Agent, PlanStatus::none, false, "Chat", "chat", "none", 0},
      // Plan to Agent starts a ready plan; from other modes it does not.
      {ConversationMode::Plan, PlanStatus::ready, true, "agent", "agent", "executing", 3},
      {ConversationMode::Chat, PlanStatus::ready, true, "agent", "agent", "ready", 3},
      {ConversationMode::Execute, PlanStatus::ready, true, nullptr, "agent", "ready", 3},
      // A ready plan with nothing in it cannot start and stays ready.
      {ConversationMode::Plan, PlanStatus::ready, false, "agent", "agent", "ready", 0},
      // Into Plan: a live plan is kept, a finished one is emptied into a new draft.
      {ConversationMode::Agent, PlanStatus::ready, true, "plan", "plan", "ready", 3},
      {ConversationMode::Agent, PlanStatus::executing, true, "plan", "plan", "executing", 3},
      {ConversationMode::Agent, PlanStatus::completed, true, "plan", "plan", "draft", 0},
      {ConversationMode::Agent, PlanStatus::cancelled, true, "plan", "plan", "draft", 0},
  };
  // Gives each case its own conversation, c0 to c13, so no case sees the plan left by another.
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "c" + std::to_string(n++);
    seed(id, c.status, c.from, c.with_steps ? kSteps : std::vector<conversation::PlanStep>{});
    json args{{"conversation_id", id}};
    // A null mode stands for leaving the key out, which counts as agent.
    if (!c.mode.is_null()) args["mode"] = c.mode;
    const json view = ok("agent_chat_set_mode", args);
    EXPECT_EQ(view["mode"], c.want_mode) << c.mode;
    EXPECT_EQ(view["session_memory"]["plan_status"], c.want_status) << id << " " << c.mode;
    EXPECT_EQ(view["session_memory"]["plan_steps"].size(), c.want_steps) << id;
    EXPECT_NE(view["updated_at"], "2026-01-01T00:00:00+00:00");
    // Saved as well as answered.
    EXPECT_EQ(text::ascii_lower(stored(id)->body["mode"].get<std::string>()), c.want_mode);
    EXPECT_EQ(stored(id)->body["session_memory"]["plan_status"], c.want_status);
  }
}

TEST_F(PlanCommandsTest, SetModeAndPlanCommandsCreateAMissingConversationButBindingDoesNot) {
  // Binding needs a conversation that exists already, and the refusal must leave no trace of the
  // id in the table or the store.
  EXPECT_EQ(error("agent_chat_set_binding", {{"id", "ghost"}, {"model", "m"}}),
            "Conversation not found: ghost");
  EXPECT_FALSE(in_table("ghost"));
  EXPECT_FALSE(stored("ghost"));

  // Set mode creates the conversation and saves it in the same call, so it is found in the store
  // at once.
  EXPECT_EQ(ok("agent_chat_set_mode", {{"id", "new1"}, {"mode", "plan"}})["mode"], "plan");
  EXPECT_TRUE(stored("new1"));
  // A refused execution still leaves the conversation it created.
  EXPECT_EQ(error("agent_chat_execute_plan", {{"conversationId", "new2"}}),
            "execute requires Ready status, got None");
  // Stops the test if the row is missing, because the next line reads through it.
  ASSERT_TRUE(stored("new2"));
  EXPECT_EQ(stored("new2")->title, "New conversation");
}

TEST_F(PlanCommandsTest, BindingChangesOnlyWhatIsGiven) {
  seed("c", PlanStatus::none);
  // The model 7 is no text, so it is passed over and stays null, while the provider given beside
  // it is still taken.
  json view = ok("agent_chat_set_binding", {{"id", "c"}, {"provider", "anthropic"}, {"model", 7}});
  EXPECT_EQ(view["provider"], "anthropic");
  EXPECT_EQ(view["model"], nullptr);
  // The provider is not given this time and keeps its earlier value.
  view = ok("agent_chat_set_binding", {{"id", "c"}, {"model", "m-2"}});
  EXPECT_EQ(view["provider"], "anthropic");
  EXPECT_EQ(view["model"], "m-2");
  // Neither key: still stamped and saved.
  view = ok("agent_chat_set_binding", {{"id", "c"}});
  EXPECT_NE(view["updated_at"], "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(stored("c")->body["model"], "m-2");

  // A conversation only in the store is found there.
  auto only_stored = conversation::new_conversation("s", "stored");
  // Goes into the store alone, so the table knows nothing of "s" and the command has to load it
  // from there.
  store_row(only_stored);
  EXPECT_EQ(ok("agent_chat_set_binding", {{"id", "s"}, {"model", "x"}})["model"], "x");
}

TEST_F(PlanCommandsTest, ExecutePlanStartsOnlyAReadyPlanWithContentAndSwitchesToAgent) {
  // An empty error marks a case that must succeed.
  struct Case {
    PlanStatus status;
    std::vector<conversation::PlanStep> steps;
    std::optional<std::string> plan;
    std::string error;
  };
  // Status is judged before content: the cancelled case has neither steps nor text, yet the answer
  // names its status. For a ready plan either text or steps will do, but text made of blanks does
  // not count.
  const Case cases[] = {
      {PlanStatus::draft, kSteps, std::nullopt, "execute requires Ready status, got Draft"},
      {PlanStatus::executing, kSteps, std::nullopt, "execute requires Ready status, got Executing"},
      {PlanStatus::completed, kSteps, std::nullopt, "execute requires Ready status, got Completed"},
      {PlanStatus::cancelled, {}, std::nullopt, "execute requires Ready status, got Cancelled"},
      {PlanStatus::ready, {}, "  \n ", "execute requires an executable plan"},
      {PlanStatus::ready, {}, "Ship it", ""},
      {PlanStatus::ready, kSteps, std::nullopt, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "c" + std::to_string(n++);
    // Seeded in Plan mode, so the switch to Agent on success, and its absence on refusal, can both
    // be seen.
    seed(id, c.status, ConversationMode::Plan, c.steps, c.plan);
    if (!c.error.empty()) {
      EXPECT_EQ(error("agent_chat_execute_plan", {{"id", id}}), c.error);
      // Refused: nothing changed, nothing stamped.
      const auto after = table_copy(id);
      EXPECT_EQ(after.session_memory.plan_status, c.status);
      EXPECT_EQ(after.mode, ConversationMode::Plan);
      EXPECT_EQ(after.updated_at, "2026-01-01T00:00:00+00:00");
      continue;
    }
    const json view = ok("agent_chat_execute_plan", {{"id", id}});
    EXPECT_EQ(view["mode"], "agent");
    EXPECT_EQ(view["session_memory"]["plan_status"], "executing");
    // The change has reached the store too, not just the answer.
    EXPECT_EQ(stored(id)->body["session_memory"]["plan_status"], "executing");
  }
}

TEST_F(PlanCommandsTest, LifecycleActionsEnterExitCancelAndSetGoal) {
  // A finished plan with text and steps: entering must clear both and begin a new draft.
  seed("c", PlanStatus::completed, ConversationMode::Agent, kSteps, "old plan");
  json view = update("c", {{"action", "enter"}});
  EXPECT_EQ(view["mode"], "plan");
  EXPECT_EQ(view["session_memory"]["plan_status"], "draft");
  EXPECT_EQ(view["session_memory"]["plan"], nullptr);
  EXPECT_TRUE(view["session_memory"]["plan_steps"].empty());

  // The plan was just emptied, so there is nothing to make ready. The refusal leaves it a draft,
  // which lets the exit two lines down succeed.
  EXPECT_EQ(refused_update("c", {{"action", "exit"}}),
            "exit_plan_mode requires plan text or at least one step");
  // Text alone is enough for the exit that follows; no step is needed.
  update("c", {{"plan", "Do the thing"}});
  EXPECT_EQ(update("c", {{"action", "exit"}})["session_memory"]["plan_status"], "ready");
  EXPECT_EQ(refused_update("c", {{"action", "exit"}}),
            "exit_plan_mode requires Draft status, got Ready");
  // Entering again keeps a live plan.
  view = update("c", {{"action", "enter"}});
  // The text survives, but the status goes from ready back to draft. That differs from set mode,
  // which leaves a ready plan ready when it moves into Plan.
  EXPECT_EQ(view["session_memory"]["plan"], "Do the thing");
  EXPECT_EQ(view["session_memory"]["plan_status"], "draft");

  // "Enter" with a capital is no action: it runs the update.
  seed("u", PlanStatus::ready, ConversationMode::Agent, kSteps);
  // The plain update leaves the mode at agent and takes the ready plan back to draft, where a real
  // enter would have switched to plan.
  view = update("u", {{"action", "Enter"}});
  EXPECT_EQ(view["mode"], "agent");
  EXPECT_EQ(view["session_memory"]["plan_status"], "draft");

  // Cancel finishes the open steps only, from any status.
  seed("x", PlanStatus::completed, ConversationMode::Agent, kSteps);
  view = update("x", {{"action", "cancel"}});
  EXPECT_EQ(view["session_memory"]["plan_status"], "cancelled");
  std::vector<std::string> statuses;
  for (const auto& s : view["session_memory"]["plan_steps"]) statuses.push_back(s["status"]);
  // s1 was already completed and keeps that; s2 was in progress and s3 pending, so both are
  // cancelled.
  EXPECT_EQ(statuses, (std::vector<std::string>{"completed", "cancelled", "cancelled"}));

  // set_goal: null means "not given" there, while the update clears with it.
  seed("g", PlanStatus::ready, ConversationMode::Agent, kSteps);
  // The goal id is trimmed but keeps its letter case. Setting a goal leaves a ready plan ready,
  // unlike the plain update.
  view = update("g", {{"action", "set_goal"}, {"goal", "Ship"}, {"goalId", "  G7 "}});
  EXPECT_EQ(view["session_memory"]["goal"], "Ship");
  EXPECT_EQ(view["session_memory"]["goal_id"], "G7");
  EXPECT_EQ(view["session_memory"]["goal_revision"], 1);
  EXPECT_EQ(view["session_memory"]["plan_status"], "ready");
  view = update("g", {{"action", "set_goal"}, {"goal", nullptr}});
  EXPECT_EQ(view["session_memory"]["goal"], "Ship");
  view = update("g", {{"goal", nullptr}});
  EXPECT_EQ(view["session_memory"]["goal"], nullptr);
  // The revision goes from 1 to 2, which also shows that the set_goal call with null did not count
  // as a change.
  EXPECT_EQ(view["session_memory"]["goal_revision"], 2);
  EXPECT_EQ(view["session_memory"]["plan_status"], "draft");
}

TEST_F(PlanCommandsTest, UpdateReplacesStepsAppliesUpdatesAndKeepsOneInProgress) {
  seed("c", PlanStatus::ready, ConversationMode::Plan, kSteps, "keep me");
  // Worked through in order: s3 goes to in_progress; s1 gets "canceled", which is no known status
  // and ends as pending; for s2 the number 9 is no text id, so step_id is used, and "done" means
  // completed. The last two entries are passed over. With s2 completed, s3 is the one step left in
  // progress.
  json view = update("c", {{"step_updates", json::array({
                                                {{"id", "s3"}, {"status", "in_progress"}},
                                                {{"step_id", "s1"}, {"status", "canceled"}},
                                                {{"id", 9}, {"step_id", "s2"}, {"status", "done"}},
                                                {{"id", "s3"}},  // no status: skipped
                                                "not an item",
                                            })}});
  // Refers into view, so it must not be used once view is assigned again below.
  const json& memory = view["session_memory"];
  EXPECT_EQ(memory["plan"], "keep me");
  EXPECT_EQ(memory["plan_status"], "draft");
  std::vector<std::string> statuses;
  for (const auto& s : memory["plan_steps"]) statuses.push_back(s["status"]);
  EXPECT_EQ(statuses, (std::vector<std::string>{"pending", "completed", "in_progress"}));

  // Two steps in progress: the earlier one keeps it.
  view = update(
      "c", {{"steps", json::array({{{"id", "a"}, {"title", "A"}, {"status", "in_progress"}},
                                   {{"id", "b"}, {"title", "B"}, {"status", "in_progress"}}})}});
  statuses.clear();
  for (const auto& s : view["session_memory"]["plan_steps"]) statuses.push_back(s["status"]);
  EXPECT_EQ(statuses, (std::vector<std::string>{"in_progress", "pending"}));

  // One unreadable step drops the whole list without an error; a blank plan text clears it.
  view = update("c", {{"plan", "   "}, {"steps", json::array({{{"id", "z"}}, 5})}});
  EXPECT_EQ(view["session_memory"]["plan"], nullptr);
  // Still the two steps a and b from the update before. The plan text in the same call is applied
  // all the same, so a dropped list does not stop the other keys.
  EXPECT_EQ(view["session_memory"]["plan_steps"].size(), 2u);

  // An executing plan stays executing through an update.
  seed("e", PlanStatus::executing, ConversationMode::Agent, kSteps);
  // An update without any change would take a ready plan back to draft; executing is exempt, so
  // progress can be reported during the work.
  EXPECT_EQ(update("e", {})["session_memory"]["plan_status"], "executing");
}

TEST_F(PlanCommandsTest, AnUpdateThatFailsHalfWayChangesNothing) {
  seed("c", PlanStatus::ready, ConversationMode::Plan, kSteps, "original");
  const auto before = table_copy("c");
  // The goal, the plan text and the change to s3 are all valid; the unknown id comes last.
  // Applying the parts straight to the table would leave the first ones behind when the last one
  // fails.
  EXPECT_EQ(
      refused_update("c", {{"goal", "New goal"},
                           {"plan", "rewritten"},
                           {"step_updates", json::array({{{"id", "s3"}, {"status", "done"}},
                                                         {{"id", "nope"}, {"status", "done"}}})}}),
      "unknown plan step id: nope");
  EXPECT_EQ(table_copy("c"), before);
  EXPECT_EQ(stored("c")->body, conversation::write_conversation(before));
  // The next save writes nothing of the refused update either.
  const json view = ok("agent_chat_set_binding", {{"id", "c"}});
  // A save writes the whole conversation from the table, so a leftover of the refused update would
  // come to light here, even if the store had looked right before.
  EXPECT_EQ(view["session_memory"]["goal"], nullptr);
  EXPECT_EQ(view["session_memory"]["plan"], "original");
  EXPECT_EQ(stored("c")->body["session_memory"]["plan_steps"][2]["status"], "pending");
}

TEST_F(PlanCommandsTest, CompleteIsGatedByTheConversationsToolEvidence) {
  const auto root = folder_.path().string();
  auto& runner = *ctx_.state->tool_runner;
  // Registers a tool call for one conversation without running it. The id it returns is what run
  // needs; an empty id follows a failed prepare.
  auto prepare = [&](const std::string& conv, std::string_view tool, const json& args) {
    auto prepared =
        runner.prepare_tool_invocation(tool, args.dump(), conv, root, ConversationMode::Execute);
    EXPECT_TRUE(prepared) << (prepared ? "" : prepared.error());
    return prepared ? prepared->id : std::string();
  };
  auto run = [&](const std::string& id) {
    // The first callback accepts the path unchanged and the second answers an empty list. The
    // lambda returns nothing, so ASSERT may be used in it, though it leaves only the lambda and
    // not the test.
    auto ran = runner.execute_tool_invocation(
        id, [](const std::string& p, bool) { return std::expected<std::string, std::string>(p); },
        [] { return std::expected<std::string, std::string>("[]"); });
    ASSERT_TRUE(ran);
    ASSERT_TRUE(ran->result.success) << ran->result.output;
  };
  const json write_args{{"path", (folder_.path() / "out.txt").string()}, {"content", "x"}};

  // This conversation makes no tool call, so the gate has nothing to hold against it.
  seed("clean", PlanStatus::executing, ConversationMode::Agent, kSteps);
  seed("writes", PlanStatus::executing, ConversationMode::Agent, kSteps);
  // Evidence is kept per conversation: this write counts for "writes" and not for the others,
  // although all of them share one runner.
  run(prepare("writes", "zelk_write_file", write_args));
  seed("failed", PlanStatus::executing, ConversationMode::Agent, kSteps);
  run(prepare("failed", "zelk_write_file", write_args));
  prepare("failed", "zelk_git_status", json::object());  // never ran: counts as failed

  // The text "true" is not taken as force; only the boolean used further down opens the gate.
  EXPECT_EQ(refused_update("writes", {{"action", "complete"}, {"force", "true"}}),
            "extremity_gate: writes without verify evidence \u2014 cannot mark Completed (need "
            "test/browser/git proof)");
  // This conversation also has a write without proof, but the failed call is what the answer
  // names, so that check comes first.
  EXPECT_EQ(refused_update("failed", {{"action", "complete"}}),
            "extremity_gate: failed tools present \u2014 recompute before Completed");
  EXPECT_EQ(table_copy("writes").session_memory.plan_status, PlanStatus::executing);

  // Both ways to completion: no evidence against the plan, or force given as a boolean over an
  // unproven write.
  for (const auto& [id, args] :
       {std::pair{"clean", json{{"action", "complete"}}},
        std::pair{"writes", json{{"action", "complete"}, {"force", true}}}}) {
    const json view = update(id, args);
    EXPECT_EQ(view["session_memory"]["plan_status"], "completed") << id;
    std::vector<std::string> statuses;
    for (const auto& s : view["session_memory"]["plan_steps"]) statuses.push_back(s["status"]);
    // Completing also finishes the steps that were still in progress or pending.
    EXPECT_EQ(statuses, (std::vector<std::string>{"completed", "completed", "completed"})) << id;
  }
}

TEST_F(PlanCommandsTest, SavesMirrorThePlanFileAndImportReadsItBack) {
  // No workspace: nothing to import from, the plan stays as it was.
  seed("c", PlanStatus::draft, ConversationMode::Plan, kSteps, "Plan text");
  // Without a workspace the import is no error; it answers imported as false and leaves the three
  // steps in place.
  json view = update("c", {{"action", "import"}});
  EXPECT_EQ(view["imported"], false);
  EXPECT_EQ(view["session_memory"]["plan_steps"].size(), 3u);
  // The key belongs to the import action, so a plain update must not carry it.
  EXPECT_FALSE(update("c", {}).contains("imported"));

  // Opened only now, since the checks above depend on having no active workspace.
  const auto project = open_project();
  const auto file = project / ".zelk" / "plans" / "active-plan.md";
  // The file is written as part of saving the conversation; no separate export call is made.
  update("c", {{"plan", "Ship the parser"}});
  // The file must exist before it can be read on the next line, so the test stops here if it does
  // not.
  ASSERT_TRUE(fs::exists(file));
  EXPECT_NE(read_file_bytes(file).find("Ship the parser"), std::string::npos);

  // A hand-edited file replaces the plan on import; its goal progress is a message, whose
  // lines are no steps and no status.
  {
    // The braces close the stream before the import, so the text is on disk when the command reads
    // it.
    std::ofstream out(file, std::ios::trunc);
    out << "# Hand plan\n\n- status: ready\n\n## Steps\n\n- [ ] First\n- [x] Second\n\n"
        << "## Goal Progress\n\n- [x] criterion met\n- status: cancelled\n";
  }
  view = update("c", {{"action", "import"}});
  EXPECT_EQ(view["imported"], true);
  EXPECT_EQ(view["session_memory"]["plan_status"], "ready");
  // The file has three checkbox lines, but the one under Goal Progress is no step, so two remain.
  // The status likewise stays ready, despite the cancelled line in that section.
  ASSERT_EQ(view["session_memory"]["plan_steps"].size(), 2u);
  EXPECT_EQ(view["session_memory"]["plan_steps"][1]["status"], "completed");

  // Cancelling and emptying the plan keeps the file in step.
  update("c", {{"action", "enter"}});
  // Cancelling leaves the steps in the plan. It is the next call, into Plan mode, that empties it,
  // and saving an empty plan removes the file.
  update("c", {{"action", "cancel"}});
  ok("agent_chat_set_mode", {{"id", "c"}, {"mode", "plan"}});  // cancelled: a new empty draft
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace zelk::agent::testing

/*
 * Exercises the rules for a session's plan, goal and peer plans, all held in a SessionMemory that
 * the tested functions change in place. A table runs each listed plan action from every status and
 * checks either the new status or the exact refusal text, with the memory unchanged after a
 * refusal. Later tests cover step statuses, update order, goal revisions, the limit on peer plans,
 * and how JSON arguments become steps and updates. Several tests share one sample plan, so
 * changing it shifts their expectations.
 */
#include "conversation/plan_state.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "conversation/peer_plans.h"
#include "conversation/plan_arguments.h"
#include "conversation/session_goal.h"
#include "support/json_fixture.h"

namespace zelk::conversation {
namespace {

using Json = nlohmann::json;

// The order matters to the table test: position i here is matched with position i of
// Transition::from, so a status added or moved needs the same change in every row.
constexpr std::array<PlanStatus, 6> kAllStatuses = {PlanStatus::none,      PlanStatus::draft,
                                                    PlanStatus::ready,     PlanStatus::executing,
                                                    PlanStatus::completed, PlanStatus::cancelled};

PeerPlanSlot slot(std::string id, std::string summary = "") {
  return {std::move(id), "reviewer", "codex", "Ready", 2, 0, std::move(summary), "", "t", ""};
}

// A plan with text, one step of every kind and a peer slot, in the given state.
SessionMemory plan_in(PlanStatus status) {
  // Text and steps are filled in for every status, even none, so exit and execute cannot fail for
  // lack of content in the table and only the status decides.
  SessionMemory memory;
  memory.plan = "Ship it\nthen tell everyone";
  memory.plan_status = status;
  memory.plan_steps = {{"s1", "Write", StepStatus::pending, std::nullopt},
                       {"s2", "Test", StepStatus::in_progress, "unit"},
                       {"s3", "Review", StepStatus::completed, std::nullopt},
                       {"s4", "Docs", StepStatus::skipped, std::nullopt}};
  memory.peer_plans = {slot("peer-1", "  Peer plan  ")};
  return memory;
}

// Terminal runs are fixed at 5, which shows that they do not count as proof: three writes without
// a git inspection are still refused.
EvidenceFlags evidence(std::uint32_t writes, std::uint32_t git, std::uint32_t failed) {
  EvidenceFlags flags;
  flags.file_mutations = writes;
  flags.terminal_runs = 5;
  flags.git_inspect = git;
  flags.failed_tools = failed;
  return flags;
}

using Action = std::function<PlanResult(SessionMemory&)>;

// Lets an operation that returns nothing stand in the table beside those that can fail: a default
// PlanResult is success.
PlanResult ok_after(void (*op)(SessionMemory&), SessionMemory& memory) {
  op(memory);
  return {};
}

const std::string kUnverified =
    "extremity_gate: writes without verify evidence \u2014 cannot mark Completed (need "
    "test/browser/git proof)";
const std::string kFailedTools =
    "extremity_gate: failed tools present \u2014 recompute before Completed";

struct Transition {
  std::string action;
  Action run;
  // The resulting status, or the refusal text, from none, draft, ready, executing,
  // completed and cancelled in turn.
  std::array<std::string, 6> from;
};

// Completion does not depend on the status: even a plan in none can be completed, and only the
// evidence stops it. The row with failed tools sets git_inspect to 1 so that the check on
// unverified writes passes and the other refusal shows; the forced row trips both checks and still
// succeeds. Update and peer activation send every status to draft except executing, which stays.
TEST(PlanStateMachine, EveryActionFromEveryState) {
  const Transition table[] = {
      {"enter",
       [](auto& m) { return ok_after(enter_plan_mode, m); },
       {"draft", "draft", "draft", "draft", "draft", "draft"}},
      {"exit",
       exit_plan_mode,
       {"exit_plan_mode requires Draft status, got None", "ready",
        "exit_plan_mode requires Draft status, got Ready",
        "exit_plan_mode requires Draft status, got Executing",
        "exit_plan_mode requires Draft status, got Completed",
        "exit_plan_mode requires Draft status, got Cancelled"}},
      {"execute",
       start_plan_execution,
       {"execute requires Ready status, got None", "execute requires Ready status, got Draft",
        "executing", "execute requires Ready status, got Executing",
        "execute requires Ready status, got Completed",
        "execute requires Ready status, got Cancelled"}},
      {"update",
       [](auto& m) { return update_plan(m, std::nullopt, std::nullopt, std::nullopt); },
       {"draft", "draft", "draft", "executing", "draft", "draft"}},
      {"update with an unknown step",
       [](auto& m) {
         // The step n1 exists only in the list passed with this call, yet the error names s9: ids
         // are checked against the new steps. The text, the steps and the first update are all
         // acceptable, so storing any of them before the refusal would show in the comparison with
         // the earlier copy.
         return update_plan(
             m, "new text", std::vector<PlanStep>{{"n1", "New", {}, {}}},
             std::vector<StepUpdate>{{"n1", StepStatus::completed}, {"s9", StepStatus::completed}});
       },
       {"unknown plan step id: s9", "unknown plan step id: s9", "unknown plan step id: s9",
        "unknown plan step id: s9", "unknown plan step id: s9", "unknown plan step id: s9"}},
      {"complete",
       [](auto& m) { return complete_plan(m, {}, false); },
       {"completed", "completed", "completed", "completed", "completed", "completed"}},
      {"complete after unverified writes",
       [](auto& m) { return complete_plan(m, evidence(3, 0, 0), false); },
       {kUnverified, kUnverified, kUnverified, kUnverified, kUnverified, kUnverified}},
      {"complete with failed tools",
       [](auto& m) { return complete_plan(m, evidence(3, 1, 2), false); },
       {kFailedTools, kFailedTools, kFailedTools, kFailedTools, kFailedTools, kFailedTools}},
      {"complete forced",
       [](auto& m) { return complete_plan(m, evidence(3, 0, 2), true); },
       {"completed", "completed", "completed", "completed", "completed", "completed"}},
      {"cancel",
       [](auto& m) { return ok_after(cancel_plan, m); },
       {"cancelled", "cancelled", "cancelled", "cancelled", "cancelled", "cancelled"}},
      {"activate a peer plan",
       [](auto& m) -> PlanResult {
         auto activated = activate_peer_plan(m, "peer-1");
         if (!activated) return std::unexpected(activated.error());
         return {};
       },
       {"draft", "draft", "draft", "executing", "draft", "draft"}},
      {"activate an unknown peer plan",
       [](auto& m) -> PlanResult {
         auto activated = activate_peer_plan(m, "peer-9");
         if (!activated) return std::unexpected(activated.error());
         return {};
       },
       {"unknown peer plan id: peer-9", "unknown peer plan id: peer-9",
        "unknown peer plan id: peer-9", "unknown peer plan id: peer-9",
        "unknown peer plan id: peer-9", "unknown peer plan id: peer-9"}},
  };
  for (const auto& row : table) {
    for (std::size_t i = 0; i < kAllStatuses.size(); ++i) {
      const PlanStatus from = kAllStatuses[i];
      SCOPED_TRACE(row.action + " from " + write_plan_status(from));
      SessionMemory memory = plan_in(from);
      const SessionMemory before = memory;
      const PlanResult result = row.run(memory);
      if (result) {
        EXPECT_EQ(write_plan_status(memory.plan_status), row.from[i]);
      } else {
        EXPECT_EQ(result.error(), row.from[i]);
        EXPECT_EQ(memory, before) << "a refused action changed the plan";
      }
    }
  }
}

TEST(PlanStateMachine, ExitAndExecuteNeedContent) {
  SessionMemory memory;
  memory.plan_status = PlanStatus::draft;
  // U+3000 is the ideographic space: blank here covers Unicode whitespace, not just ASCII.
  memory.plan = " \t\u3000 ";
  EXPECT_EQ(exit_plan_mode(memory).error(),
            "exit_plan_mode requires plan text or at least one step");
  EXPECT_EQ(memory.plan_status, PlanStatus::draft);

  // Set by hand, since exit has just refused to move this plan to ready.
  memory.plan_status = PlanStatus::ready;
  EXPECT_FALSE(has_executable_plan(memory));
  EXPECT_EQ(start_plan_execution(memory).error(), "execute requires an executable plan");
  EXPECT_EQ(memory.plan_status, PlanStatus::ready);

  memory.plan_steps = {{"s1", "Only a step", StepStatus::pending, std::nullopt}};
  EXPECT_TRUE(has_executable_plan(memory));
  ASSERT_TRUE(start_plan_execution(memory));
  EXPECT_EQ(memory.plan_status, PlanStatus::executing);
}

TEST(PlanStateMachine, EnterClearsOnlyAFinishedOrAbsentPlan) {
  for (const PlanStatus from : kAllStatuses) {
    SCOPED_TRACE(write_plan_status(from));
    SessionMemory memory = plan_in(from);
    enter_plan_mode(memory);
    // Entering ends in draft from every status, but the content survives from draft, ready and
    // executing, so a plan still in use is not lost.
    const bool cleared =
        from == PlanStatus::none || from == PlanStatus::completed || from == PlanStatus::cancelled;
    EXPECT_EQ(memory.plan.has_value(), !cleared);
    EXPECT_EQ(memory.plan_steps.empty(), cleared);
  }
}

std::vector<StepStatus> statuses(const SessionMemory& memory) {
  std::vector<StepStatus> out;
  for (const auto& step : memory.plan_steps) out.push_back(step.status);
  return out;
}

TEST(PlanStateMachine, CompleteAndCancelFinishOnlyOpenSteps) {
  using enum StepStatus;
  SessionMemory memory = plan_in(PlanStatus::executing);
  memory.plan_steps.push_back({"s5", "Dropped", cancelled, std::nullopt});
  // Copied before completion so that both endings start from the same open steps.
  SessionMemory cancelled_memory = memory;

  ASSERT_TRUE(complete_plan(memory, {}, false));
  EXPECT_EQ(statuses(memory), (std::vector{completed, completed, completed, skipped, cancelled}));

  cancel_plan(cancelled_memory);
  EXPECT_EQ(statuses(cancelled_memory),
            (std::vector{cancelled, cancelled, completed, skipped, cancelled}));
  EXPECT_EQ(cancelled_memory.plan, "Ship it\nthen tell everyone");
  // Skipped counts as done and cancelled does not: the completed s3 and the skipped s4 make 2 of
  // 5.
  EXPECT_EQ(count_completed_steps(cancelled_memory), (std::pair<std::size_t, std::size_t>{2, 5}));
}

TEST(PlanUpdate, TextStepsAndUpdatesInOrder) {
  using enum StepStatus;
  SessionMemory memory = plan_in(PlanStatus::ready);

  // Only step updates on a ready plan: applied, and the plan is a draft again.
  ASSERT_TRUE(update_plan(memory, std::nullopt, std::nullopt,
                          std::vector<StepUpdate>{{"s1", completed}, {"s1", skipped}}));
  // Both updates hit s1 in order, so the later one wins.
  EXPECT_EQ(memory.plan_steps[0].status, skipped);
  EXPECT_EQ(memory.plan_status, PlanStatus::draft);

  // Text is kept as given; a blank text removes it.
  ASSERT_TRUE(update_plan(memory, "  padded  ", std::nullopt, std::nullopt));
  EXPECT_EQ(memory.plan, "  padded  ");
  ASSERT_TRUE(update_plan(memory, "\n \n", std::nullopt, std::nullopt));
  EXPECT_EQ(memory.plan, std::nullopt);

  // The first of several steps in progress keeps it; a duplicate id means its first step.
  ASSERT_TRUE(update_plan(memory, std::nullopt,
                          std::vector<PlanStep>{{"a", "A", pending, {}},
                                                {"b", "B", in_progress, {}},
                                                {"a", "A again", pending, {}},
                                                {"c", "C", in_progress, {}}},
                          std::vector<StepUpdate>{{"a", in_progress}}));
  // The update goes to the first a, which puts a, b and c in progress; only the earliest in the
  // list keeps that status, and the others fall back to pending.
  EXPECT_EQ(statuses(memory), (std::vector{in_progress, pending, pending, pending}));

  // An empty step list empties the steps.
  ASSERT_TRUE(update_plan(memory, std::nullopt, std::vector<PlanStep>{}, std::nullopt));
  EXPECT_TRUE(memory.plan_steps.empty());

  // Any step id is unknown to a plan without steps.
  EXPECT_EQ(
      update_plan(memory, std::nullopt, std::nullopt, std::vector<StepUpdate>{{"", completed}})
          .error(),
      "unknown plan step id: ");
}

// The updates name the steps in reverse order. Scanning the list from the front for each id would
// take about 12.5 million comparisons (5000 * 5001 / 2).
TEST(PlanUpdate, ThousandsOfStepsAndUpdates) {
  constexpr std::size_t kSteps = 5000;
  SessionMemory memory;
  memory.plan_status = PlanStatus::executing;
  std::vector<PlanStep> steps;
  std::vector<StepUpdate> updates;
  for (std::size_t i = 0; i < kSteps; ++i) {
    steps.push_back({"step-" + std::to_string(i), "Step", StepStatus::pending, std::nullopt});
    updates.push_back({"step-" + std::to_string(kSteps - 1 - i), StepStatus::completed});
  }
  ASSERT_TRUE(update_plan(memory, std::nullopt, steps, updates));
  EXPECT_EQ(count_completed_steps(memory), (std::pair{kSteps, kSteps}));
  // All steps are done, yet the plan stays executing: an update does not finish a plan by itself.
  EXPECT_EQ(memory.plan_status, PlanStatus::executing);

  const SessionMemory before = memory;
  updates.push_back({"step-5000", StepStatus::pending});
  // Ids run from 0 to 4999, so step-5000 is refused. The first update, for step-4999, is valid and
  // now differs from the stored status, so applying it before the refusal would show.
  updates.front().status = StepStatus::skipped;
  EXPECT_EQ(update_plan(memory, "late text", std::nullopt, updates).error(),
            "unknown plan step id: step-5000");
  EXPECT_EQ(memory, before);
}

TEST(SessionGoal, RevisionsAndIds) {
  SessionMemory memory;
  set_goal(memory, "Ship v2", std::nullopt);
  EXPECT_EQ(memory.goal, "Ship v2");
  EXPECT_EQ(memory.goal_revision, 1u);
  EXPECT_EQ(memory.goal_id, "goal-1");

  set_goal(memory, "Ship v2", std::nullopt);
  EXPECT_EQ(memory.goal_revision, 1u);

  // Clearing a goal counts as a revision but keeps the id.
  set_goal(memory, "  ", std::nullopt);
  EXPECT_EQ(memory.goal, std::nullopt);
  EXPECT_EQ(memory.goal_revision, 2u);
  EXPECT_EQ(memory.goal_id, "goal-1");

  set_goal(memory, "", std::nullopt);  // nothing to clear
  EXPECT_EQ(memory.goal_revision, 2u);

  // Only the id changes here, and it is trimmed. The revision stays at 2, as the 3 after the next
  // call shows.
  set_goal(memory, std::nullopt, "  g-7  ");
  EXPECT_EQ(memory.goal_id, "g-7");
  EXPECT_EQ(memory.goal, std::nullopt);

  set_goal(memory, " Ship v3 ", " ");
  // New goal text is stored untrimmed. The blank id counts as none given, so one is built from the
  // new revision and replaces g-7.
  EXPECT_EQ(memory.goal, " Ship v3 ");
  EXPECT_EQ(memory.goal_revision, 3u);
  EXPECT_EQ(memory.goal_id, "goal-3");

  // At the largest value the revision stays put instead of wrapping round to 0.
  memory.goal_revision = std::numeric_limits<std::uint32_t>::max();
  set_goal(memory, "Ship v4", std::nullopt);
  EXPECT_EQ(memory.goal_revision, std::numeric_limits<std::uint32_t>::max());
}

TEST(SessionGoal, StatusFieldsAndLinkedSummary) {
  SessionMemory memory;
  set_session_goal_fields(memory, "  2 of 3 done ", " waiting on CI ", false);
  EXPECT_EQ(memory.goal_status_message, "2 of 3 done");
  EXPECT_EQ(memory.goal_blocked_reason, "waiting on CI");
  EXPECT_EQ(memory.goal_completed, false);
  // Each call replaces all three fields: what is left out is reset, the reason to an empty string
  // and the flag to no value, instead of keeping the earlier setting.
  set_session_goal_fields(memory, "all done", std::nullopt, std::nullopt);
  EXPECT_EQ(memory.goal_blocked_reason, "");
  EXPECT_EQ(memory.goal_completed, std::nullopt);

  EXPECT_FALSE(has_linked_goal(memory));
  set_linked_goal_summary(memory, "  linked \n");
  EXPECT_EQ(memory.linked_goal_summary, "linked");
  EXPECT_TRUE(has_linked_goal(memory));
}

TEST(PeerPlans, KeepsTheTwelveNewestWithoutDuplicates) {
  SessionMemory memory;
  // New slots go to the front, and the thirteenth pushes out the oldest, p1.
  for (int i = 1; i <= 13; ++i) upsert_peer_plan_slot(memory, slot("p" + std::to_string(i)));
  ASSERT_EQ(memory.peer_plans.size(), 12u);
  EXPECT_EQ(memory.peer_plans.front().id, "p13");
  EXPECT_EQ(memory.peer_plans.back().id, "p2");

  // The old p5 must go before the limit is applied; otherwise p2 would be dropped too and 11 slots
  // would remain.
  upsert_peer_plan_slot(memory, slot("p5", "again"));
  ASSERT_EQ(memory.peer_plans.size(), 12u);
  EXPECT_EQ(memory.peer_plans.front().summary, "again");
  EXPECT_EQ(std::ranges::count(memory.peer_plans, std::string("p5"), &PeerPlanSlot::id), 1);
}

TEST(PeerPlans, ActivationSetsTheIdAndANonBlankSummary) {
  SessionMemory memory = plan_in(PlanStatus::ready);
  upsert_peer_plan_slot(memory, slot("blank", " \t "));
  // With a blank summary only the active id changes; the plan keeps its text and its ready status.
  auto activated = activate_peer_plan(memory, "blank");
  ASSERT_TRUE(activated);
  EXPECT_EQ(activated->id, "blank");
  EXPECT_EQ(memory.active_peer_plan_id, "blank");
  EXPECT_EQ(memory.plan, "Ship it\nthen tell everyone");
  EXPECT_EQ(memory.plan_status, PlanStatus::ready);

  // A summary with text replaces the plan text as it stands, spaces included, and takes a ready
  // plan back to draft.
  ASSERT_TRUE(activate_peer_plan(memory, "peer-1"));
  EXPECT_EQ(memory.plan, "  Peer plan  ");
  EXPECT_EQ(memory.plan_status, PlanStatus::draft);
}

TEST(PeerPlans, SyncPolicyWords) {
  // Words are trimmed and matched without regard to case. Several words share a policy, and
  // unknown or empty text gives no value instead of a default.
  const std::pair<std::string, std::optional<PlanSyncPolicy>> cases[] = {
      {"  VERBOSE \t", PlanSyncPolicy::always},
      {"NEVER", PlanSyncPolicy::off},
      {"none", PlanSyncPolicy::off},
      {"Milestone", PlanSyncPolicy::milestones},
      {"milestones", PlanSyncPolicy::milestones},
      {"all", PlanSyncPolicy::always},
      {"", std::nullopt},
      {"sometimes", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_plan_sync_policy(text), expected) << text;
  }
  SessionMemory memory;
  memory.plan_sync_policy = PlanSyncPolicy::always;
  // The stored policy has no effect until plan_sync_to_cli is set.
  EXPECT_EQ(effective_plan_sync_policy(memory), PlanSyncPolicy::off);
  memory.plan_sync_to_cli = true;
  EXPECT_EQ(effective_plan_sync_policy(memory), PlanSyncPolicy::always);
}

TEST(PlanArguments, StepsValueReadsOnlyAWholeArrayOfSteps) {
  // All or nothing: one step without a title, or with an unknown status, rejects the whole array.
  // A step may also be written as [id, title, status]. The word done is refused here, though step
  // updates accept it as completed. An empty array is valid and differs from no value.
  const std::pair<std::string, std::optional<std::size_t>> cases[] = {
      {R"([{"id":"a","title":"A","status":"pending"},["b","B","completed"]])", 2},
      {"[]", 0},
      {R"("[]")", std::nullopt},
      {"null", std::nullopt},
      {R"({"id":"a","title":"A","status":"pending"})", std::nullopt},
      {R"([{"id":"a","title":"A","status":"pending"},{"id":"b","status":"pending"}])",
       std::nullopt},
      {R"([{"id":"a","title":"A","status":"done"}])", std::nullopt},
  };
  for (const auto& [text, count] : cases) {
    const Json value = zelk::testing::parse_json(text);
    const auto steps = read_plan_steps_value(&value);
    EXPECT_EQ(steps ? std::optional(steps->size()) : std::nullopt, count) << text;
  }
  EXPECT_EQ(read_plan_steps_value(nullptr), std::nullopt);
}

TEST(PlanArguments, StepUpdateWords) {
  using enum StepStatus;
  // An id that is not a string falls back to step_id, as for d. Unknown status words, including
  // Done and the spelling canceled, become pending. The entry without an id, the string and the
  // null are dropped in both modes.
  const Json value = zelk::testing::parse_json(R"([
    {"id":"a","status":"in_progress"}, {"id":"b","status":"in-progress"},
    {"step_id":"c","status":"done"}, {"id":7,"step_id":"d","status":"completed"},
    {"id":"e","status":"skipped"}, {"id":"f","status":"cancelled"},
    {"id":"g","status":"canceled"}, {"id":"h","status":"Done"}, {"id":"i","status":""},
    {"id":"j"}, {"id":"k","status":3}, {"status":"done"}, "l", null])");
  const std::vector<StepUpdate> words = {{"a", in_progress}, {"b", in_progress}, {"c", completed},
                                         {"d", completed},   {"e", skipped},     {"f", cancelled},
                                         {"g", pending},     {"h", pending},     {"i", pending}};
  EXPECT_EQ(read_step_updates(&value, MissingStepStatus::skip), words);

  auto kept = words;
  // j has no status and k has a number for one: skip drops them, pending keeps them. The status of
  // i is empty but still a string, so i is kept in both modes.
  kept.push_back({"j", pending});
  kept.push_back({"k", pending});
  EXPECT_EQ(read_step_updates(&value, MissingStepStatus::pending), kept);

  const Json object = zelk::testing::parse_json(R"({"id":"a","status":"done"})");
  EXPECT_EQ(read_step_updates(&object, MissingStepStatus::skip), std::nullopt);
  EXPECT_EQ(read_step_updates(nullptr, MissingStepStatus::pending), std::nullopt);
}

}  // namespace
}  // namespace zelk::conversation

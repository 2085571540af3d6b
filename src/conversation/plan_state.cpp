/*
 * Moves the plan in one session memory from status to status and edits its text and steps in
 * between. The usual path is enter_plan_mode, update_plan, exit_plan_mode, start_plan_execution,
 * then complete_plan or cancel_plan. Only leaving plan mode and starting execution test the
 * current status; the other changes accept whatever status they find. Everything is kept in the
 * SessionMemory passed in, so there is no state here between calls.
 */
#include "conversation/plan_state.h"

#include <array>
#include <unordered_map>

#include "text/blank.h"

namespace zelk::conversation {
namespace {

// Indexed by the numeric value of PlanStatus, so the names must stay in the enum's order. A status
// added without a name here makes at() throw while a refusal text is being built.
constexpr std::array<std::string_view, 6> kStatusNames = {"None",      "Draft",     "Ready",
                                                          "Executing", "Completed", "Cancelled"};

bool is_open(StepStatus status) {
  return status == StepStatus::pending || status == StepStatus::in_progress;
}

// Touches only pending and in-progress steps, so a step already completed, skipped or cancelled
// keeps its own outcome when the plan ends.
void finish_open_steps(SessionMemory& memory, StepStatus to) {
  for (auto& step : memory.plan_steps) {
    if (is_open(step.status)) step.status = to;
  }
}

// Applies the updates to `steps`, or names the first id no step has. Ids are looked up in
// an index so that a plan of thousands of steps with as many updates stays linear.
std::optional<std::string> apply_step_updates(std::vector<PlanStep>& steps,
                                              const std::vector<StepUpdate>& updates) {
  // The keys are views into the steps' own id strings, so the vector must not grow and no id may
  // change while the index is in use; the loop below writes statuses only.
  std::unordered_map<std::string_view, std::size_t> first_with_id;
  // try_emplace keeps the first entry for a repeated id: with ids "a", "b", "a", an update for "a"
  // changes step 0 and leaves step 2 alone.
  for (std::size_t i = 0; i < steps.size(); ++i) first_with_id.try_emplace(steps[i].id, i);
  for (const auto& update : updates) {
    auto found = first_with_id.find(update.id);
    // Updates before the unknown id are already written at this point, which is why update_plan
    // passes a copy and drops it on error.
    if (found == first_with_id.end()) return update.id;
    steps[found->second].status = update.status;
  }
  return std::nullopt;
}

// The earliest in list order wins: in_progress, completed, in_progress becomes in_progress,
// completed, pending.
void keep_one_step_in_progress(std::vector<PlanStep>& steps) {
  bool seen = false;
  for (auto& step : steps) {
    if (step.status != StepStatus::in_progress) continue;
    if (seen) step.status = StepStatus::pending;
    seen = true;
  }
}

}  // namespace

std::string_view plan_status_name(PlanStatus status) {
  return kStatusNames.at(static_cast<std::size_t>(status));
}

bool plan_has_content(const SessionMemory& memory) {
  return (memory.plan && !text::is_blank(*memory.plan)) || !memory.plan_steps.empty();
}

void enter_plan_mode(SessionMemory& memory) {
  const auto status = memory.plan_status;
  // Entering from none or from an ended plan starts with an empty one. From draft, ready or
  // executing, the text and steps stay, so the plan can be revised.
  if (status == PlanStatus::none || status == PlanStatus::completed ||
      status == PlanStatus::cancelled) {
    memory.plan_steps.clear();
    memory.plan.reset();
  }
  memory.plan_status = PlanStatus::draft;
}

PlanResult exit_plan_mode(SessionMemory& memory) {
  if (memory.plan_status != PlanStatus::draft) {
    return std::unexpected("exit_plan_mode requires Draft status, got " +
                           std::string(plan_status_name(memory.plan_status)));
  }
  if (!plan_has_content(memory)) {
    return std::unexpected(std::string("exit_plan_mode requires plan text or at least one step"));
  }
  memory.plan_status = PlanStatus::ready;
  return {};
}

PlanResult start_plan_execution(SessionMemory& memory) {
  if (memory.plan_status != PlanStatus::ready) {
    return std::unexpected("execute requires Ready status, got " +
                           std::string(plan_status_name(memory.plan_status)));
  }
  if (!plan_has_content(memory)) {
    return std::unexpected(std::string("execute requires an executable plan"));
  }
  memory.plan_status = PlanStatus::executing;
  return {};
}

PlanResult update_plan(SessionMemory& memory, std::optional<std::string> plan,
                       std::optional<std::vector<PlanStep>> steps,
                       const std::optional<std::vector<StepUpdate>>& step_updates) {
  // Worked out on copies and stored only when every step id is known, so a refused update
  // leaves the text, the steps and the statuses as they were.
  std::optional<std::string> new_plan = memory.plan;
  if (plan) {
    if (text::is_blank(*plan)) {
      new_plan.reset();
    } else {
      new_plan = std::move(*plan);
    }
  }
  // A given list replaces the old steps before the updates run, so the update ids are looked up in
  // the new list. With neither given, the steps are copied over as they are.
  std::vector<PlanStep> new_steps = steps ? std::move(*steps) : memory.plan_steps;
  if (step_updates) {
    if (auto unknown = apply_step_updates(new_steps, *step_updates)) {
      return std::unexpected("unknown plan step id: " + *unknown);
    }
  }
  keep_one_step_in_progress(new_steps);
  memory.plan = std::move(new_plan);
  memory.plan_steps = std::move(new_steps);
  // Editing a ready plan sends it back to draft, so it must pass exit_plan_mode again before it
  // can start. An executing plan keeps its status, which lets steps be ticked off during the run.
  if (memory.plan_status != PlanStatus::executing) memory.plan_status = PlanStatus::draft;
  return {};
}

PlanResult complete_plan(SessionMemory& memory, const EvidenceFlags& evidence, bool force) {
  // Two checks, both skipped by force. With 2 file mutations, a single browser snapshot is enough
  // to pass the first, but one failed tool then still refuses.
  if (!force) {
    if (evidence.file_mutations > 0 && evidence.test_like_terminal == 0 &&
        evidence.browser_snapshots == 0 && evidence.git_inspect == 0) {
      return std::unexpected(std::string(
          "extremity_gate: writes without verify evidence \u2014 cannot mark Completed (need "
          "test/browser/git proof)"));
    }
    if (evidence.failed_tools > 0) {
      return std::unexpected(
          std::string("extremity_gate: failed tools present \u2014 recompute before Completed"));
    }
  }
  memory.plan_status = PlanStatus::completed;
  finish_open_steps(memory, StepStatus::completed);
  return {};
}

void cancel_plan(SessionMemory& memory) {
  memory.plan_status = PlanStatus::cancelled;
  finish_open_steps(memory, StepStatus::cancelled);
}

bool has_executable_plan(const SessionMemory& memory) {
  return memory.plan_status == PlanStatus::ready && plan_has_content(memory);
}

// Cancelled steps count in the total only: completed, skipped and cancelled give {2, 3}.
std::pair<std::size_t, std::size_t> count_completed_steps(const SessionMemory& memory) {
  std::size_t finished = 0;
  for (const auto& step : memory.plan_steps) {
    if (step.status == StepStatus::completed || step.status == StepStatus::skipped) ++finished;
  }
  return {finished, memory.plan_steps.size()};
}

}  // namespace zelk::conversation

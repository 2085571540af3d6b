#pragma once
// The session plan's state machine: drafted in plan mode, handed over as ready, executed,
// then completed or cancelled. Plain operations on one session memory; the caller holds the
// conversation table's lock and saves afterwards. A refused operation changes nothing.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conversation/session_memory.h"
#include "conversation/turn_evidence.h"

namespace zelk::conversation {

// A request to set one step's status; not stored.
struct StepUpdate {
  std::string id;
  StepStatus status = StepStatus::pending;

  bool operator==(const StepUpdate&) const = default;
};

using PlanResult = std::expected<void, std::string>;

// "None", "Draft", ...: the status as the refusal texts name it.
std::string_view plan_status_name(PlanStatus status);

// A non-blank plan text or at least one step.
bool plan_has_content(const SessionMemory& memory);

void enter_plan_mode(SessionMemory& memory);
PlanResult exit_plan_mode(SessionMemory& memory);
PlanResult start_plan_execution(SessionMemory& memory);
PlanResult update_plan(SessionMemory& memory, std::optional<std::string> plan,
                       std::optional<std::vector<PlanStep>> steps,
                       const std::optional<std::vector<StepUpdate>>& step_updates);
PlanResult complete_plan(SessionMemory& memory, const EvidenceFlags& evidence, bool force);
void cancel_plan(SessionMemory& memory);

bool has_executable_plan(const SessionMemory& memory);
// (finished steps, all steps); a step is finished when completed or skipped.
std::pair<std::size_t, std::size_t> count_completed_steps(const SessionMemory& memory);

}  // namespace zelk::conversation

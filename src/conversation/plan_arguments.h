#pragma once
// Request arguments turned into plan steps and step updates. Neither reader reports an
// error: what does not read leaves the plan's steps as they are.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "conversation/plan_state.h"

namespace zelk::conversation {

// The steps of a `steps` argument: only an array whose every element reads as a PlanStep.
// Absent (nullptr), null, any other type or one bad element give none.
std::optional<std::vector<PlanStep>> read_plan_steps_value(const nlohmann::json* value);

// What an update element whose `status` is missing or not a text means. The front-end
// command skips it; the plan lifecycle envelope keeps it as pending.
enum class MissingStepStatus { skip, pending };

// The updates of a `step_updates` argument: none unless it is an array. Each element's id
// is the first text under `id` or `step_id` (elements without one are skipped); its status
// word is matched exactly, and unknown words mean pending.
std::optional<std::vector<StepUpdate>> read_step_updates(const nlohmann::json* value,
                                                         MissingStepStatus missing_status);

}  // namespace zelk::conversation

#pragma once
// Pure readers that turn JSON items into plan step updates and tool lists. An item they
// cannot read gives nothing; the caller skips it.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/session_memory.h"

namespace zelk::agent_state {

struct StepUpdate {
  std::string step_id;
  conversation::StepStatus status = conversation::StepStatus::pending;
  bool operator==(const StepUpdate&) const = default;
};

// Exact, case-sensitive: "done"/"completed", "skipped", "cancelled", "in_progress"/
// "in-progress"; anything else is pending.
conversation::StepStatus parse_step_status_text(std::string_view text);

// An element of a plan update's step_updates: "id" (else "step_id") and "status" texts;
// without a status text, nothing.
std::optional<StepUpdate> parse_step_update_item(const nlohmann::json& item);
// The same for a plan lifecycle envelope, where a missing status means pending.
std::optional<StepUpdate> parse_envelope_step_update(const nlohmann::json& item);

// "tool_call_id", else "id", of each item that has either as text; duplicates stay.
std::vector<std::string> collect_tool_call_ids(const std::vector<nlohmann::json>& items);

bool is_plan_lifecycle_tool(std::string_view name);
std::vector<std::string> filter_plan_lifecycle_tools(const std::vector<std::string>& names);

}  // namespace zelk::agent_state

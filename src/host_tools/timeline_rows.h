#pragma once
// The rows of agent_tool_timeline built from the tool runner's invocations, and the ids of a
// list of invocations for filtering audit entries.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <unordered_set>
#include <vector>

#include "tools/records.h"

namespace zelk::host_tools {

inline constexpr std::size_t kTimelineMessageChars = 160;

// Ten keys, sorted: at, conversation_id, duration_ms (always null), grade, invocation_id,
// message (the error, else the start of the arguments), status, success, target, tool_name.
nlohmann::json timeline_row_from_invocation(tools::ToolInvocation invocation);
nlohmann::json timeline_rows(std::vector<tools::ToolInvocation> invocations);
std::unordered_set<std::string> invocation_ids(std::vector<tools::ToolInvocation> invocations);

}  // namespace zelk::host_tools

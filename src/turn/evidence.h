#pragma once
// What a run of tool calls did, counted: the tool runner's invocations reduced to tool events
// and the events counted into evidence flags.
#include <vector>

#include "conversation/turn_evidence.h"
#include "tools/records.h"

namespace zelk::turn {

// One event per invocation, in the order given.
std::vector<conversation::ToolEvent> collect_tool_event_pairs(
    const std::vector<tools::ToolInvocation>& invocations);
conversation::EvidenceFlags classify_tool_evidence(
    const std::vector<conversation::ToolEvent>& events);

}  // namespace zelk::turn

#pragma once
// The end of every turn when the host stops.
#include "agent_state/state.h"

namespace zelk::agent_state {

// Cancels every running turn and continuation, and every one that registers from now on:
// their model requests end and their tool calls end with their child programs' process
// groups. Tool calls run outside a turn end through `host_stop`.
void stop_all_turns(AgentHostState& state);

}  // namespace zelk::agent_state

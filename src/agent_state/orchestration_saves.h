#pragma once
// The save step of the orchestration runs: a change to the store is kept only once the runs
// file holds it.
#include <functional>

#include "agent_state/state.h"
#include "protocol/error.h"

namespace zelk::agent_state {

// Whether a change changed the store (an unchanged store is not written), or why it was
// refused.
using RunsChange = std::function<protocol::Result<bool>(orchestration::OrchestrationRunStore&)>;

// Runs `change` on the store and writes the whole store to the runs file in one hold of the
// store's lock, so the file shows one state of the store and no other change lands between a
// change and its undo. A refused change or a failed save puts the store back as it was and
// answers the error (the system's text for the save), so memory never holds what the file
// will not bring back.
protocol::Result<void> change_orchestration_runs(AgentHostState& state, const RunsChange& change);

}  // namespace zelk::agent_state

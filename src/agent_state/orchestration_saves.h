#pragma once
// The save step of the orchestration runs: the whole store written under its lock.
#include <expected>
#include <string>

#include "agent_state/state.h"

namespace zelk::agent_state {

// Writes every run to the runs file while holding the store's lock, so the file shows one
// state of the store. A failure is logged at WARN and answered; callers go on regardless.
std::expected<void, std::string> save_orchestration_runs_locked(AgentHostState& state);

}  // namespace zelk::agent_state

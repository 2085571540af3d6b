#pragma once
// Attaches the membership dispatcher to the "membership" module stop.
#include <memory>

#include "agent_state/state.h"
#include "protocol/router.h"

namespace zelk::membership_commands {

void register_commands(protocol::Router& router,
                       std::shared_ptr<agent_state::AgentHostState> state);

}  // namespace zelk::membership_commands

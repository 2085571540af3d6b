#pragma once
// The judge, web search and image services, handed to the turn engine at start-up: the
// handlers of their tools' envelopes and the image service of the turn's image route.
#include <memory>

#include "turn/engine.h"

namespace zelk::host {

void install_service_hooks(turn::TurnHooks& hooks,
                           std::shared_ptr<agent_state::AgentHostState> state);

}  // namespace zelk::host

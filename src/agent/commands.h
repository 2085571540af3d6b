#pragma once
// Attaches the agent dispatcher to the first module stop.
#include <memory>

#include "agent/context.h"
#include "protocol/router.h"

namespace zelk::agent {

void register_commands(protocol::Router& router, std::shared_ptr<AgentContext> ctx);

}  // namespace zelk::agent

#pragma once
// Registers the workspace, pane, surface and terminal commands in the core table, each bound
// to `core`.
#include <memory>

#include "protocol/router.h"

namespace zelk::core {

class CoreService;

void register_commands(protocol::Router& router, const std::shared_ptr<CoreService>& core);

}  // namespace zelk::core

/*
 * Hands the router's one core table to three registration functions in turn, each binding its
 * commands to the same shared service.
 */
#include "core/commands.h"

#include "core/pane_commands.h"
#include "core/service.h"
#include "core/terminal_commands.h"
#include "core/workspace_commands.h"

namespace zelk::core {

void register_commands(protocol::Router& router, const std::shared_ptr<CoreService>& core) {
  add_workspace_commands(router.core, core);
  add_pane_commands(router.core, core);
  add_terminal_commands(router.core, core);
}

}  // namespace zelk::core

#include "core/commands.h"

#include "core/pane_commands.h"
#include "core/service.h"
#include "core/terminal_commands.h"
#include "core/wiring_stop.h"
#include "core/workspace_commands.h"

namespace zelk::core {

void register_commands(protocol::Router& router, const std::shared_ptr<CoreService>& core) {
  add_workspace_commands(router.core, core);
  add_pane_commands(router.core, core);
  add_terminal_commands(router.core, core);
  router.modules.attach("wiring", [core](std::string_view cmd, const nlohmann::json& args) {
    return route_wiring_command(cmd, args, *core);
  });
}

}  // namespace zelk::core

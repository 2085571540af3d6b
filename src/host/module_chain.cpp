/*
 * Holds the table of module stops, built on the first call and handed out by const reference; only
 * the wiring stop gets a dispatcher here.
 */
#include "host/module_chain.h"

#include <nlohmann/json.hpp>

#include "host/wiring_router.h"

namespace zelk::host {

const std::array<ModuleStop, kModuleStopCount>& module_chain() {
  // A row beyond kModuleStopCount fails to compile, but a missing one leaves a stop with an empty
  // name at the end.
  static const std::array<ModuleStop, kModuleStopCount> chain = {{
      {"agent", {}},
      {"membership", {}},
      {"cloud_device", {}},
      {"dual_track", {}},
      {"clilink", {}},
      {"clilink_open_in_terminal", {}},
      {"completion_guard", {}},
      {"session_snapshot", {}},
      {"semantic", {}},
      {"ssh", {}},
      {"tasks", {}},
      {"mesh", {}},
      {"mesh_tools", {}},
      {"desktop_cu", {}},
      {"wiring", route_wiring_command},
      {"client_migration", {}},
      {"automations", {}},
  }};
  return chain;
}

}  // namespace zelk::host

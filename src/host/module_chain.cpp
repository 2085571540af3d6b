#include "host/module_chain.h"

namespace zelk::host {

const std::array<ModuleStop, kModuleStopCount>& module_chain() {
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
      {"wiring", {}},
      {"client_migration", {}},
      {"automations", {}},
  }};
  return chain;
}

}  // namespace zelk::host

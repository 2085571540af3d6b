/*
 * Asks the module dispatchers in chain order, then the core table; the first to answer ends the
 * search, and an error counts as an answer just as a result does.
 */
#include "host/dispatcher.h"

#include <nlohmann/json.hpp>

#include "host/core_table.h"
#include "host/module_chain.h"

namespace zelk::host {

Answer handle_request(std::string_view cmd, const nlohmann::json& args, HostStates& states) {
  for (const ModuleStop& stop : module_chain()) {
    if (!stop.dispatch) continue;
    if (DispatchOutcome outcome = stop.dispatch(cmd, args, states)) return std::move(*outcome);
  }
  if (CoreHandler handler = find_core_handler(cmd)) return handler(args, states);
  return std::unexpected("command not yet wired in zelk-host: " + std::string(cmd));
}

}  // namespace zelk::host

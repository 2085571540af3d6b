/*
 * Attaches three groups of commands to the router's modules, each with the names it answers and a
 * closure that forwards the command and its arguments to the matching handler.
 */
#include "external/commands.h"

#include <nlohmann/json.hpp>

#include "core/service.h"
#include "external/clilink.h"
#include "external/dual_track_commands.h"

namespace zelk::external {

void register_commands(protocol::Router& router, std::shared_ptr<core::CoreService> core,
                       runtime::CancellationToken host_stop) {
  // The dual-track closure holds this pointer, so its history and progress outlive this call; a
  // second call would create a separate state.
  auto state = std::make_shared<DualTrackState>();
  state->host_stop = std::move(host_stop);
  // The stop token is already in the state before any command can reach it.
  router.modules.attach("dual_track", dual_track_command_names(),
                        [core, state](std::string_view cmd, const nlohmann::json& args) {
                          return handle_dual_track_request(*core, *state, cmd, args);
                        });
  router.modules.attach("clilink", clilink_command_names(),
                        [](std::string_view cmd, const nlohmann::json& args) {
                          return handle_clilink_request(cmd, args);
                        });
  router.modules.attach("clilink_open_in_terminal", {"clilink_open_in_terminal"},
                        [core](std::string_view cmd, const nlohmann::json& args) {
                          return handle_clilink_open_in_terminal(*core, cmd, args);
                        });
}

}  // namespace zelk::external

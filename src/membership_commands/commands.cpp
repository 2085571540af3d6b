/*
 * Announces the command table's names to the router and forwards their calls to the dispatcher.
 */
#include "membership_commands/commands.h"

#include "membership_commands/dispatcher.h"

namespace zelk::membership_commands {

void register_commands(protocol::Router& router,
                       std::shared_ptr<agent_state::AgentHostState> state) {
  std::vector<std::string> names;
  for (const auto& command : membership_commands()) {
    // Names without a handler are not announced, matching the dispatcher, which declines them.
    if (command.handler) names.emplace_back(command.name);
  }
  // The closure owns a share of the state, keeping it alive for as long as the closure exists.
  router.modules.attach(
      "membership", names,
      [state = std::move(state)](std::string_view cmd, const nlohmann::json& args) {
        return dispatch_membership_command(cmd, args, *state);
      });
}

}  // namespace zelk::membership_commands

#include "membership_commands/commands.h"

#include "membership_commands/dispatcher.h"

namespace zelk::membership_commands {

void register_commands(protocol::Router& router,
                       std::shared_ptr<agent_state::AgentHostState> state) {
  router.modules.attach(
      "membership", [state = std::move(state)](std::string_view cmd, const nlohmann::json& args) {
        return dispatch_membership_command(cmd, args, *state);
      });
}

}  // namespace zelk::membership_commands

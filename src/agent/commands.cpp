#include "agent/commands.h"

#include "agent/dispatcher.h"

namespace zelk::agent {

void register_commands(protocol::Router& router, std::shared_ptr<AgentContext> ctx) {
  router.modules.attach("agent",
                        [ctx = std::move(ctx)](std::string_view cmd, const nlohmann::json& args) {
                          return dispatch_agent_command(cmd, args, *ctx);
                        });
}

}  // namespace zelk::agent

#include "agent/commands.h"

#include "agent/dispatcher.h"

namespace zelk::agent {

void register_commands(protocol::Router& router, std::shared_ptr<AgentContext> ctx) {
  // A name whose handler is not built yet stays unclaimed.
  std::vector<std::string> names;
  for (const auto& command : agent_commands()) {
    if (command.handler) names.emplace_back(command.name);
  }
  router.modules.attach("agent", names,
                        [ctx = std::move(ctx)](std::string_view cmd, const nlohmann::json& args) {
                          return dispatch_agent_command(cmd, args, *ctx);
                        });
}

}  // namespace zelk::agent

/*
 * Routes the automations commands from one table of names and handlers, which supplies both the
 * names announced to the router and the lookup for each call.
 */
#include "automations/commands.h"

#include <array>

#include "automations/handlers.h"

namespace zelk::automations {
namespace {

struct AutomationsCommand {
  std::string_view name;
  protocol::Answer (*handler)(AutomationsService&, const nlohmann::json&);
};

// A command added here is announced and dispatched without any other change in this unit.
constexpr std::array<AutomationsCommand, 7> kCommands = {{
    {"automations_status", automations_status},
    {"automations_sync", automations_sync},
    {"automations_tick", automations_tick},
    {"automations_decide", automations_decide},
    {"automations_install", automations_install},
    {"automations_uninstall", automations_uninstall},
    {"fs_open_with", fs_open_with},
}};

}  // namespace

void register_commands(protocol::Router& router, std::shared_ptr<AutomationsService> service) {
  // The closure holds its own shared pointer, so the service lives as long as the router keeps
  // this handler.
  router.modules.attach(kModuleStop, protocol::entry_names(kCommands),
                        [service](std::string_view cmd,
                                  const nlohmann::json& args) -> std::optional<protocol::Answer> {
                          for (const auto& command : kCommands) {
                            if (command.name == cmd) return command.handler(*service, args);
                          }
                          // None tells the router that the name is not in this table, which
                          // differs from a handler's error.
                          return std::nullopt;
                        });
}

}  // namespace zelk::automations

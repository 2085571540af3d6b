/*
 * Chains the desktop dispatcher into the router: a name that the dispatcher does not know is
 * passed on as none, and an error text becomes a protocol error.
 */
#include "desktop_cu/commands.h"

#include "desktop_cu/dispatcher.h"

namespace zelk::desktop_cu {

void register_commands(protocol::Router& router, const std::shared_ptr<core::CoreService>& core) {
  // The handler keeps its own shared pointer, so the service lives at least as long as it.
  router.modules.attach(
      kModuleStop, desktop_cu_method_names(),
      [core](std::string_view cmd, const nlohmann::json& args) -> std::optional<protocol::Answer> {
        auto outcome = handle_desktop_cu_request(*core, cmd, args);
        if (!outcome) return std::nullopt;
        if (!*outcome) return protocol::Answer(std::unexpected(protocol::Error(outcome->error())));
        return protocol::Answer(std::move(**outcome));
      });
}

}  // namespace zelk::desktop_cu

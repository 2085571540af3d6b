/*
 * Attaches the completion guard's commands to the router and forwards each call to
 * evaluate_completion_guard, passing on its "none" when the command is not one of its own.
 */
#include "completion_guard/commands.h"

#include "completion_guard/guard.h"

namespace zelk::completion_guard {

void register_commands(protocol::Router& router) {
  router.modules.attach(
      kModuleStop, completion_guard_command_names(),
      [](std::string_view cmd, const nlohmann::json& args) -> std::optional<protocol::Answer> {
        auto verdict = evaluate_completion_guard(cmd, args);
        if (!verdict) return std::nullopt;
        return std::optional<protocol::Answer>(std::in_place, std::move(*verdict));
      });
}

}  // namespace zelk::completion_guard

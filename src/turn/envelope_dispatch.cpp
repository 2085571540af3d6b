#include "turn/envelope_dispatch.h"

#include <nlohmann/json.hpp>

#include "core/service.h"
#include "tools/path_resolver.h"

namespace zelk::turn {

std::expected<nlohmann::json, std::string> dispatch_tool_envelope(TurnEngineContext& ctx,
                                                                  std::string_view invocation_id,
                                                                  const EnvelopeDispatchOptions&) {
  // Envelopes are not routed yet: the runner's output goes back as it is.
  auto resolve = tools::strict_path_resolver(ctx.core->services().path_policy());
  tools::ListWorkspaces list = []() -> std::expected<std::string, std::string> {
    return std::unexpected(std::string("workspace list unavailable"));
  };
  auto result = ctx.state->tool_runner->execute_tool_invocation(invocation_id, resolve, list);
  if (!result) return std::unexpected(result.error());
  return tools::write_tool_result(*result);
}

}  // namespace zelk::turn

#include "protocol/router.h"

#include "protocol/arg_limits.h"

#include <nlohmann/json.hpp>
#include <string>

namespace zelk::protocol {

Answer Router::route(std::string_view cmd, const nlohmann::json& args) const {
  // Refused before any owner sees it, so no handler stores or names an oversized id.
  if (auto refused = check_identifying_args(args)) return std::unexpected(std::move(*refused));
  if (std::optional<Answer> answer = modules.dispatch(cmd, args)) return std::move(*answer);
  if (const Handler* handler = core.find(cmd)) return (*handler)(args);
  return std::unexpected(Error("command not yet wired in zelk-host: " + std::string(cmd)));
}

}  // namespace zelk::protocol

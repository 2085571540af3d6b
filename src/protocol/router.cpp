#include "protocol/router.h"

#include <nlohmann/json.hpp>
#include <string>

namespace zelk::protocol {

Answer Router::route(std::string_view cmd, const nlohmann::json& args) const {
  if (std::optional<Answer> answer = modules.dispatch(cmd, args)) return std::move(*answer);
  if (const Handler* handler = core.find(cmd)) return (*handler)(args);
  return std::unexpected(Error("command not yet wired in zelk-host: " + std::string(cmd)));
}

}  // namespace zelk::protocol

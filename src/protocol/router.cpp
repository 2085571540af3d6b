/*
 * Decides who answers a command. route checks the arguments, then tries the module stops and last
 * the core table; route_quick serves only core commands that no stop claims, after the same
 * argument check.
 */
#include "protocol/router.h"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "protocol/arg_limits.h"

namespace zelk::protocol {

Answer Router::route(std::string_view cmd, const nlohmann::json& args) const {
  // Refused before any owner sees it, so no handler stores or names an oversized id.
  if (auto refused = check_identifying_args(args)) return std::unexpected(std::move(*refused));
  // nullopt means unclaimed or declined, so a declined command still gets its chance in the core
  // table.
  if (std::optional<Answer> answer = modules.dispatch(cmd, args)) return std::move(*answer);
  if (const Handler* handler = core.find(cmd)) return (*handler)(args);
  return std::unexpected(Error("command not yet wired in zelk-host: " + std::string(cmd)));
}

std::optional<QuickAnswer> Router::route_quick(std::string_view cmd,
                                               const nlohmann::json& args) const {
  const QuickHandler* handler = core.find_quick(cmd);
  // route would ask the stop first, so a quick answer here could differ from the full one.
  if (!handler || modules.claims(cmd)) return std::nullopt;
  if (auto refused = check_identifying_args(args)) {
    return QuickAnswer(std::in_place_index<0>, std::unexpect, std::move(*refused));
  }
  return (*handler)(args);
}

std::vector<std::string> Router::command_names() const {
  const std::vector<std::string> stops = modules.names();
  const std::vector<std::string> table = core.names();
  std::vector<std::string> all;
  all.reserve(stops.size() + table.size());
  // set_union needs both inputs sorted, which names() ensures; {a, c} and {b, c} give {a, b, c}.
  std::set_union(stops.begin(), stops.end(), table.begin(), table.end(), std::back_inserter(all));
  return all;
}

void Router::refuse_names_claimed_twice() const {
  for (const std::string& name : modules.names()) {
    if (core.find(name)) throw RegistrationError("command claimed twice: " + name);
  }
}

}  // namespace zelk::protocol

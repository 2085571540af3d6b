/*
 * Answers the operation commands from the core's operations: the handlers return JSON or an error
 * text, and the table maps command names to them.
 */
#include "host/operation_commands.h"

#include <nlohmann/json.hpp>

#include "core/operations.h"
#include "core/service.h"
#include "host/host_states.h"
#include "json/args.h"

namespace zelk::host {
namespace {

// Gives the id or an error, so callers test it before they dereference it.
auto id_arg(const nlohmann::json& args) {
  return json::required(json::arg_string_any(args, {"id"}), "operation id required");
}

Answer operation_get(const nlohmann::json& args, HostStates& states) {
  auto id = id_arg(args);
  if (!id) return std::unexpected(id.error());
  auto op = states.core->operations().get(*id);
  if (!op) return std::unexpected("operation not found: " + *id);
  return core::operation_json(*op);
}

Answer operation_list(const nlohmann::json&, HostStates& states) {
  // Made an array up front, so that with no operations the answer is [] and not null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& op : states.core->operations().list()) out.push_back(core::operation_json(op));
  return out;
}

Answer operation_cancel(const nlohmann::json& args, HostStates& states) {
  auto id = id_arg(args);
  if (!id) return std::unexpected(id.error());
  // A refused cancel passes its own error on; otherwise the answer is just true, not the
  // operation's new state.
  if (auto cancelled = states.core->operations().cancel(*id); !cancelled) {
    return std::unexpected(cancelled.error());
  }
  return true;
}

}  // namespace

// Two spellings of the list command share one handler. emplace leaves an entry already in the
// table as it is.
void add_operation_commands(std::unordered_map<std::string_view, CoreHandler>& table) {
  table.emplace("operation_get", operation_get);
  table.emplace("operation_list", operation_list);
  table.emplace("operations_list", operation_list);
  table.emplace("operation_cancel", operation_cancel);
}

}  // namespace zelk::host

/*
 * Turns calls on the host's operation registry into JSON answers. The handlers keep no state: each
 * one goes to services.operations() for the current picture and returns either a value or an error
 * text. Those that need an id check it before they touch the registry.
 */
#include "system/operation_commands.h"

#include <nlohmann/json.hpp>

#include "json/args.h"
#include "services/host_services.h"

namespace zelk::system {

using protocol::Answer;
namespace {

// Gives the id or the error text, so a caller must test the result before dereferencing it.
auto id_arg(const nlohmann::json& args) {
  return zelk::json::required(zelk::json::arg_string_any(args, {"id"}), "operation id required");
}

Answer operation_get(const nlohmann::json& args, services::HostServices& services) {
  auto id = id_arg(args);
  if (!id) return std::unexpected(id.error());
  auto op = services.operations().get(*id);
  if (!op) return std::unexpected("operation not found: " + *id);
  return services::operation_json(*op);
}

Answer operation_list(const nlohmann::json&, services::HostServices& services) {
  // Made an array up front, so a host with no operations answers [] and not null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& op : services.operations().list()) out.push_back(services::operation_json(op));
  return out;
}

Answer operation_cancel(const nlohmann::json& args, services::HostServices& services) {
  auto id = id_arg(args);
  if (!id) return std::unexpected(id.error());
  // A refusal keeps the text that cancel gave; success answers a bare true, not the operation's
  // record.
  if (auto cancelled = services.operations().cancel(*id); !cancelled) {
    return std::unexpected(cancelled.error());
  }
  return true;
}

}  // namespace

void add_operation_commands(protocol::CommandTable& table,
                            const std::shared_ptr<services::HostServices>& services) {
  table.add("operation_get", protocol::bind(services, operation_get));
  table.add("operation_list", protocol::bind(services, operation_list));
  // The second spelling shares the handler, so both give the same answer.
  table.add("operations_list", protocol::bind(services, operation_list));
  table.add("operation_cancel", protocol::bind(services, operation_cancel));
}

}  // namespace zelk::system

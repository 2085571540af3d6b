/*
 * Answers system_ping with a fixed JSON report that reads neither its arguments nor the host
 * states, and puts the handler into the command table passed in.
 */
#include "host/system_commands.h"

#include <nlohmann/json.hpp>

namespace zelk::host {
namespace {

Answer system_ping(const nlohmann::json&, HostStates&) {
  return nlohmann::json{
      {"app", "zelk"},
      {"version", "5.4.16"},
      {"platform", host_platform()},
      {"host", "zelk-host"},
      {"shell", "electron"},
  };
}

}  // namespace

std::string_view host_platform() { return "linux"; }

void add_system_commands(std::unordered_map<std::string_view, CoreHandler>& table) {
  table.emplace("system_ping", system_ping);
}

}  // namespace zelk::host

/*
 * Finds the value that holds a call's keys and turns its arguments into one text;
 * tool_command_input returns a reference into the request, which must outlive it.
 */
#include "agent/tool_call_args.h"

#include <nlohmann/json.hpp>

namespace zelk::agent {

const nlohmann::json& tool_command_input(const nlohmann::json& args) {
  if (args.is_object()) {
    if (auto input = args.find("input"); input != args.end()) return *input;
  }
  return args;
}

std::string tool_call_argument_text(const nlohmann::json& call) {
  if (!call.is_object()) return "{}";
  for (const char* key : {"arguments_json", "argumentsJson"}) {
    auto found = call.find(key);
    if (found == call.end()) continue;
    if (found->is_string()) return found->get<std::string>();
    // The replace handler turns invalid UTF-8 into U+FFFD, where the default would throw.
    return found->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  if (auto found = call.find("arguments"); found != call.end()) {
    return found->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return "{}";
}

}  // namespace zelk::agent

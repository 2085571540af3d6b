#pragma once
// How the tool commands read a call from a request: where its keys sit and how its arguments
// become the one text the runner fingerprints.
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace zelk::agent {

// The value under "input" when the request has that key (whatever it holds), else the
// request itself.
const nlohmann::json& tool_command_input(const nlohmann::json& args);

// `arguments_json`/`argumentsJson` (a text as it is, any other value as compact JSON), else
// `arguments` as compact JSON (a text keeps its quotes), else "{}".
std::string tool_call_argument_text(const nlohmann::json& call);

}  // namespace zelk::agent

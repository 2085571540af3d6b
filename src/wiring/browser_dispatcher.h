#pragma once
// The one entry of every browser command: the front end's by name through the wiring router,
// the agents' browser tools and host tools, and the task-space commands calling back in.
// Names match whole and case-sensitively; the operations that would need a browser engine
// answer a typed refusal instead of failing silently.
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string_view>

#include "protocol/answer.h"
#include "wiring/service.h"

namespace zelk::wiring {

// The reply or error of the named browser command; "unknown browser command: <name>" for a
// name that is none. `args` that are not an object read as having no keys.
protocol::Answer dispatch_browser_command(WiringService& s, std::string_view name,
                                          const nlohmann::json& args);

// Every name the dispatcher serves, for the router's table.
std::span<const std::string_view> browser_command_names();

// The browser side as agents reach it: the process's surfaces and pin and the machine's
// listening sockets (the same ones the front end's commands work on).
WiringService& agent_browser_service();

}  // namespace zelk::wiring

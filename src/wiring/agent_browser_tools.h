#pragma once
// The agents' browser tools: one tool call becomes one browser command, with the arguments
// agents tend to pass under other names filled in and the pinned surface used when the call
// names none; the command's JSON result is shaped into the text the model reads.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "runtime/cancellation.h"
#include "wiring/service.h"

namespace zelk::wiring {

using BrowserToolOutcome = std::expected<std::string, std::string>;

// The tool's text, or its error text: "not a browser tool: <name>" without a browser prefix,
// "unsupported agent browser tool: <name>" for an unknown zelk_browser_ name, else the
// command's own error. Arguments that are not an object reach the command as they are.
// `cancel` ends the pauses of a browser program early.
BrowserToolOutcome run_agent_browser_tool(WiringService& s, std::string_view tool,
                                          const nlohmann::json& args,
                                          const runtime::CancellationToken* cancel = nullptr);

}  // namespace zelk::wiring

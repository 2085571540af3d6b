#pragma once
// Browser programs: a list of step objects or a small line script, run one step after the
// other through the agents' browser tools, so each step gets their argument aliases, the
// pinned surface and their result texts.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/cancellation.h"
#include "wiring/service.h"

namespace zelk::wiring {

struct BrowserStep {
  std::string action;  // lower case, normalised
  nlohmann::json args = nlohmann::json::object();
};

// "open" and "goto" are "navigate", "sleep" is "wait", "dblclick" and "doubleclick" are
// "click"; anything else stays as it is.
std::string normalize_browser_action(std::string_view action);

// The steps under `steps` (an array of objects), else the script text under the first
// present of `script`, `program`, `code`: JSON when it starts with "{" or "[", else one step
// a line. Errors name the step or line at fault; nothing runs when parsing fails.
std::expected<std::vector<BrowserStep>, std::string> parse_browser_steps(
    const nlohmann::json& args);

// The pause of a script's `wait` line in milliseconds, before the runner's clamp.
std::uint64_t wait_line_milliseconds(std::string_view operand);

// The program result as compact JSON text (failures of steps are inside it), or an error
// before the first step: a parse error or "browser.run: missing steps or script".
// `cancel` ends a pause at once and stops the program there.
std::expected<std::string, std::string> run_browser_program(
    WiringService& s, const nlohmann::json& args,
    const runtime::CancellationToken* cancel = nullptr);

}  // namespace zelk::wiring

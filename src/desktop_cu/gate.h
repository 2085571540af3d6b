#pragma once
// Whether an act may run, and the two reports of the policy (status and probe).
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "desktop_cu/policy.h"

namespace zelk::desktop_cu {

// The image path of the process that owns the foreground window, or why there is none.
std::expected<std::string, std::string> foreground_window_process();

// Empty when the act may go ahead; else the refusal text.
std::optional<std::string> check_desktop_cu_act_allowed(const DesktopCuState& state);

nlohmann::json desktop_cu_status_report(core::CoreService& core);
nlohmann::json desktop_cu_probe(core::CoreService& core);

}  // namespace zelk::desktop_cu

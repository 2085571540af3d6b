#pragma once
// The daemon's per-user start ("the scheduled task") and the status report that condenses it
// and the heartbeat into "running", "installed", "app-tick" or "stopped".
#include <nlohmann/json_fwd.hpp>

#include "platform/login_start.h"

namespace zelk::automations {

inline constexpr std::string_view kTaskName = "zelk-zelkd";

// {mechanism, name, tr, trigger}: `tr` is "\"<exe>\" --daemon" ("zelk-host" when the
// executable's path cannot be found).
nlohmann::json daemon_task_spec(platform::LoginStartMechanism mechanism);

// `task_installed`: whether the per-user start exists (never for the host's own timer).
nlohmann::json daemon_status(platform::LoginStartMechanism mechanism);

}  // namespace zelk::automations

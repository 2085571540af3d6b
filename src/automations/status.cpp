/*
 * Builds the JSON that describes the daemon's login start and its current state. Two independent
 * facts decide the state: whether the start is installed and whether the heartbeat is fresh. The
 * status also embeds the task spec of the same mechanism.
 */
#include "automations/status.h"

#include <nlohmann/json.hpp>

#include "automations/daemon_files.h"
#include "automations/due.h"

namespace zelk::automations {

nlohmann::json daemon_task_spec(platform::LoginStartMechanism mechanism) {
  const std::string exe = platform::running_executable_path().value_or("zelk-host");
  // The quotes keep a path with spaces in one piece: /opt/my app/x gives "/opt/my app/x" --daemon.
  return {{"name", kTaskName},
          {"trigger", "ONLOGON"},
          {"tr", "\"" + exe + "\" --daemon"},
          {"mechanism", platform::login_start_mechanism_name(mechanism)}};
}

nlohmann::json daemon_status(platform::LoginStartMechanism mechanism) {
  const auto heartbeat = read_heartbeat(daemon_state_dir() / kHeartbeatFile);
  // A missing heartbeat counts as not fresh, and the report then carries null for it.
  const bool fresh = heartbeat && is_heartbeat_fresh(*heartbeat, text::now_utc());
  const bool installed = platform::login_start_installed(mechanism);
  const char* state =
      installed ? (fresh ? "running" : "installed") : (fresh ? "app-tick" : "stopped");
  return {{"state", state},
          {"task_installed", installed},
          {"heartbeat_fresh", fresh},
          {"heartbeat", heartbeat ? heartbeat_to_json_value(*heartbeat) : nlohmann::json()},
          // The daemon starts through a login service of this system, not a Windows task.
          {"windows_task", false},
          {"task_name", kTaskName},
          {"spec", daemon_task_spec(mechanism)}};
}

}  // namespace zelk::automations

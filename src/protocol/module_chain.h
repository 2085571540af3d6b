#pragma once
// The seventeen module stops, offered every command in a fixed order before the core table.
// A subsystem attaches its dispatcher to its own stop; a stop nobody attached to passes every
// command on.
#include <array>
#include <string_view>

#include "protocol/answer.h"

namespace zelk::protocol {

inline constexpr std::array<std::string_view, 17> kModuleStops = {
    "agent",
    "membership",
    "cloud_device",
    "dual_track",
    "clilink",
    "clilink_open_in_terminal",
    "completion_guard",
    "session_snapshot",
    "semantic",
    "ssh",
    "tasks",
    "mesh",
    "mesh_tools",
    "desktop_cu",
    "wiring",
    "client_migration",
    "automations",
};

class ModuleChain {
 public:
  // Throws RegistrationError for a stop that is not in kModuleStops or already attached.
  void attach(std::string_view stop, ModuleDispatcher dispatch);
  bool attached(std::string_view stop) const;

  // The first attached stop's answer, in chain order; nullopt when every stop declined.
  std::optional<Answer> dispatch(std::string_view cmd, const nlohmann::json& args) const;

 private:
  std::array<ModuleDispatcher, kModuleStops.size()> stops_{};
};

}  // namespace zelk::protocol

#pragma once
// The module stops, in their fixed order, consulted before the core table. A subsystem
// attaches its dispatcher to its own stop with the names it answers; a stop is offered those
// names only, and a name belongs to one stop at most, so the order never decides who answers.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/answer.h"
#include "text/text_hash.h"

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
  // Throws RegistrationError, and attaches nothing, for a stop that is not in kModuleStops or
  // already attached, or for a name listed twice or claimed by another stop. `names` are the
  // commands the stop answers: the chain offers it no other.
  void attach(std::string_view stop, const std::vector<std::string>& names,
              ModuleDispatcher dispatch);
  bool attached(std::string_view stop) const;

  // The answer of the stop that claims `cmd`; nullopt when none claims it or it declines.
  std::optional<Answer> dispatch(std::string_view cmd, const nlohmann::json& args) const;

  bool claims(std::string_view cmd) const { return claims_.contains(cmd); }

  // Every name some stop claims, once each, in byte order.
  std::vector<std::string> names() const;

 private:
  std::array<ModuleDispatcher, kModuleStops.size()> stops_{};
  // Each claimed name and the index of the stop claiming it.
  text::ByText<std::size_t> claims_;
};

// The `name` of every entry of a stop's command table, for attach.
template <typename Entries>
std::vector<std::string> entry_names(const Entries& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.emplace_back(entry.name);
  return names;
}

}  // namespace zelk::protocol

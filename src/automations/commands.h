#pragma once
// The "automations" module stop: registration of workspaces, the cards, decisions, ticks in
// the daemon's place, the daemon's per-user start, and fs_open_with.
#include <memory>
#include <string_view>

#include "protocol/router.h"

namespace zelk::automations {

class AutomationsService;

inline constexpr std::string_view kModuleStop = "automations";

void register_commands(protocol::Router& router, std::shared_ptr<AutomationsService> service);

}  // namespace zelk::automations

#pragma once
// The wiring router, a module dispatcher. It serves terminal read-back for now; every
// other name passes on unclaimed.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "host/dispatcher.h"

namespace zelk::host {

DispatchOutcome route_wiring_command(std::string_view cmd, const nlohmann::json& args,
                                     HostStates& states);

}  // namespace zelk::host

#pragma once
// The wiring stop, a module stop. It serves terminal read-back for now; every other name
// passes on unclaimed.
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "protocol/answer.h"

namespace zelk::core {

class CoreService;

std::optional<protocol::Answer> route_wiring_command(std::string_view cmd,
                                                     const nlohmann::json& args, CoreService& core);

}  // namespace zelk::core

#pragma once
// The wiring stop of the module chain: pane layout beyond the core table, terminal
// read-back, notifications, notebooks, stored sessions, the layout report, mission checks,
// the autonomy pipeline, supervisor and voice status, and every browser command (the local
// listening ports among them), which the browser dispatcher serves.
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "protocol/answer.h"
#include "protocol/router.h"
#include "wiring/service.h"

namespace zelk::wiring {

// Names matched exactly; any other name (and the two supervisor names agent chat serves)
// passes on unclaimed.
std::optional<protocol::Answer> route_wiring_command(WiringService& service, std::string_view cmd,
                                                     const nlohmann::json& args);

void register_commands(protocol::Router& router, std::shared_ptr<WiringService> service);

}  // namespace zelk::wiring

#pragma once
// What the device tells the cloud about this PC (the heartbeat's projection) and the link
// status the front end sees. Both are built afresh on each call and never fail.
#include <nlohmann/json.hpp>
#include <string_view>

#include "agent_state/state.h"
#include "cloud_device/state.h"
#include "core/service.h"

namespace zelk::cloud_device {

// Tool calls waiting for approval, a pending question or a paused tool loop anywhere.
bool needs_you(agent_state::AgentHostState& state);

nlohmann::json empty_device_projection(std::string_view version);
nlohmann::json build_device_report(core::CoreService& core, agent_state::AgentHostState& state);

nlohmann::json cloud_device_status(agent_state::AgentHostState& state, CloudDeviceState& device);

}  // namespace zelk::cloud_device

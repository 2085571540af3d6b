#pragma once
// The cloud_device module stop: nine operations, each under an older "mobile_link_" name and
// a "cloud_device_" name that behave alike. Any other name is declined.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_device/state.h"
#include "protocol/answer.h"

namespace zelk::cloud_device {

std::optional<protocol::Answer> dispatch_cloud_device_command(std::string_view cmd,
                                                              const nlohmann::json& args,
                                                              CloudDeviceContext& ctx);

// Both names of each operation.
std::vector<std::string> cloud_device_command_names();

}  // namespace zelk::cloud_device

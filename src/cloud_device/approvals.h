#pragma once
// The phone's answers to waiting tool calls: each decision settles every call waiting in its
// conversation (or everywhere when it names none) through the front end's own approve and
// deny handlers, then resumes the turn when the last call says it is ready.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cloud_device/state.h"

namespace zelk::cloud_device {

enum class Disposition { Allow, Deny, Unknown };
// Trimmed and ASCII lower-cased: the four deny words deny, the four allow words allow, and
// anything else is no answer at all.
Disposition parse_disposition(std::string_view text);

void apply_cloud_approvals(CloudDeviceContext& ctx, const nlohmann::json& decisions);

}  // namespace zelk::cloud_device

#pragma once
// The phone's answers to waiting tool calls: each decision settles every call waiting in its
// conversation (or everywhere when it names none) through the front end's own approve and
// deny handlers, then resumes the turn when the last call says it is ready.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cloud_device/state.h"

namespace zelk::cloud_device {

enum class Disposition { Allow, Deny, Unknown };
// Trimmed and ASCII lower-cased: the four deny words deny, the four allow words allow, and
// anything else is no answer at all.
Disposition parse_disposition(std::string_view text);

// One decision of a poll: deny or allow, for one conversation or (none) every one. Refused,
// with the reason, when it is no object or carries no disposition word.
struct CloudDecision {
  bool deny = false;
  std::optional<std::string> scope;
};
std::expected<CloudDecision, std::string> read_cloud_decision(const nlohmann::json& decision);

void apply_cloud_approvals(CloudDeviceContext& ctx, const nlohmann::json& decisions);

}  // namespace zelk::cloud_device

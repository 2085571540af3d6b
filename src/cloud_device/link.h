#pragma once
// The link: a heartbeat loop and a long-poll loop on the host's task pool, both ended at once
// by the stop signal (a cancellation token that also breaks off a poll in flight).
#include <expected>
#include <nlohmann/json.hpp>
#include <string>

#include "cloud_device/state.h"

namespace zelk::cloud_device {

std::expected<void, std::string> start_cloud_link(CloudDeviceContext& ctx);
// Answers whether the link was running. Leaves the enabled flag and its file alone.
bool stop_cloud_link(CloudDeviceState& device);
// Starts the link when it is enabled, not running and a member is signed in; a failure is
// recorded in lastError. Answers the status report.
nlohmann::json start_cloud_link_on_resume(CloudDeviceContext& ctx);

// The pause after the n-th "reauth" in a row (n from 1): the first pause, doubling, capped.
std::chrono::milliseconds reauth_pause(const LinkTimings& timings, int repeats);

}  // namespace zelk::cloud_device

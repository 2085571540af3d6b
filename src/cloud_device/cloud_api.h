#pragma once
// The device's five exchanges with the maker's cloud: registration and the pair code prove
// the member (bearer token); heartbeat, poll and task status prove the device (its id and
// secret). Each is one POST with a total time-out; none holds a lock across the request.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cloud_device/state.h"
#include "cloud_device/task.h"
#include "runtime/cancellation.h"

namespace zelk::cloud_device {

inline constexpr std::string_view kReauth = "reauth";
inline constexpr std::string_view kSignInFirst = "Sign in to Morvek membership first";

std::expected<void, std::string> register_cloud_device(CloudDeviceContext& ctx,
                                                       bool force_rotation);
std::expected<nlohmann::json, std::string> request_pair_code(CloudDeviceContext& ctx);
bool send_device_heartbeat(CloudDeviceContext& ctx);

struct PollResult {
  std::optional<CloudTask> task;
  nlohmann::json decisions = nlohmann::json::array();
};
// `cancel` ends a poll the link is stopped during.
std::expected<PollResult, std::string> poll_cloud_device_once(
    CloudDeviceContext& ctx, const runtime::CancellationToken& cancel = {});
// The body of a successful poll: its task (none when unreadable) and its decisions as given.
std::expected<PollResult, std::string> read_poll_answer(const std::string& body);

struct TaskStatus {
  std::string status = {};
  std::optional<std::string> summary = {};
  std::optional<std::string> preview = {};
  std::optional<std::string> error = {};
  std::optional<std::string> local_conversation_id = {};
};
void post_cloud_task_status(CloudDeviceContext& ctx, const std::string& task_id,
                            const TaskStatus& status);

}  // namespace zelk::cloud_device

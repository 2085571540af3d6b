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

// What the device reads of a success answer to its registration: the new secret (only one
// long enough to keep) and the name the cloud gave the device.
struct RegisterAnswer {
  std::optional<std::string> secret;
  std::optional<std::string> device_name;
};
std::expected<RegisterAnswer, std::string> read_register_answer(const std::string& body);
// The pair code's answer to the front end, from a success answer's body.
std::expected<nlohmann::json, std::string> read_pair_answer(const std::string& body,
                                                            const std::string& device_id);
// The last error a heartbeat's answer leaves; none when it was taken.
std::optional<std::string> heartbeat_refusal(int status, const std::string& body);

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

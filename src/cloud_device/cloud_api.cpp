/*
 * Talks to the membership cloud: it enrols the device, obtains pair codes, sends heartbeats, polls
 * for work and posts task states. Each exchange reads the credential it needs first and sends
 * nothing when that is missing. The device secret comes from registration, so a pair code request
 * registers first when none is stored, and a poll answered with 401 registers again for a new one.
 * Reading an answer is kept apart from sending the request, in functions that do no network work.
 * Failures come back as text or false, and some also become the device's last error.
 */
#include "cloud_device/cloud_api.h"

#include <chrono>
#include <utility>
#include <vector>

#include "agent/context.h"
#include "cloud_device/identity.h"
#include "cloud_device/report.h"
#include "cloud_device/report_text.h"
#include "http/client.h"
#include "http/url.h"
#include "membership/cloud_request.h"
#include "text/ascii.h"
#include "text/rfc3339.h"
#include "text/utf8.h"

namespace zelk::cloud_device {
namespace {

using Json = nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr std::chrono::seconds kPollTimeout{30};
constexpr std::chrono::seconds kRequestTimeout{20};
// Must stay below kPollTimeout: the poll asks for a wait of 25 s, and the 30 s limit leaves 5 s
// for connecting and for the answer. With a wait as long as the limit, a poll without news would
// end as a time-out.
constexpr int kPollWaitMs = 25000;
// The limit handed to truncate_for_cloud for a preview; summary and error text are sent as they
// come.
constexpr std::size_t kStatusPreviewChars = 4000;

agent_state::AgentHostState& host_state(CloudDeviceContext& ctx) {
  return *ctx.agent->state;
}

std::string device_url(CloudDeviceContext& ctx, std::string_view path) {
  return membership::cloud_url(host_state(ctx).membership.official_api_base(), path);
}

// All three limits get the same value, so the total one is the real bound, and a slow connect eats
// into the time left for the answer. The headers are taken by value because Content-Type is
// appended to them. dump() throws on strings that are not valid UTF-8, so text put into a body
// must be valid.
http::Result<http::Response> post_json(const std::string& url, Headers headers, const Json& body,
                                       std::chrono::milliseconds timeout,
                                       const runtime::CancellationToken& cancel = {}) {
  http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = std::move(headers);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = body.dump();
  request.connect_timeout = timeout;
  request.idle_timeout = timeout;
  request.total_timeout = timeout;
  return http::fetch(request, cancel);
}

Headers member_headers(const std::string& token) {
  return {{"Authorization", "Bearer " + token}};
}

Headers device_headers(const std::string& id, const std::string& secret) {
  return {{"X-Zelk-Device-Id", id}, {"X-Zelk-Device-Secret", secret}};
}

// An answer may hold any bytes. Decoding it lossily keeps error texts fit for JSON, whose dump()
// rejects invalid UTF-8.
std::string readable(const std::string& body) {
  return text::decode_utf8_lossy(body);
}

// The code must match exactly, while the phrase is found in any ASCII case. The caller asks only
// after a 409, so the phrase in some other refusal does not change the device id.
bool is_id_conflict(const std::string& body) {
  return body.find("DEVICE_ID_CONFLICT") != std::string::npos ||
         text::ascii_lower(body).find("another account") != std::string::npos;
}

}  // namespace

// Sends at most two requests. The second happens only when the first is refused because the device
// id is taken; every other outcome returns from the first pass.
std::expected<void, std::string> register_cloud_device(CloudDeviceContext& ctx,
                                                       bool force_rotation) {
  auto& state = host_state(ctx);
  auto token = load_membership_token(state);
  if (!token) return std::unexpected(std::string(kSignInFirst));
  CloudDeviceState& device = *ctx.device;
  const std::string url = device_url(ctx, "/api/membership/devices");
  std::string id = load_or_create_device_id(device.folder);
  const std::string name = device_display_name();
  device.set_device_name(name);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A new secret is requested when the caller forces it, when none is stored, or on the second
    // pass, whose fresh id has no secret yet.
    const bool rotate =
        attempt == 1 || force_rotation || !read_device_secret(device.folder, state).has_value();
    const Json body{{"deviceId", id},
                    {"name", name},
                    {"platform", kPlatform},
                    {"appVersion", app_version()},
                    {"hostLabel", name},
                    {"mobileProtocol", kMobileProtocol},
                    {"capabilities", capability_list()},
                    {"rotateSecret", rotate}};
    auto answer = post_json(url, member_headers(*token), body, kRequestTimeout);
    if (!answer.ok()) return std::unexpected(answer.error->message);
    const int status = answer.value.status;
    const std::string text = readable(answer.value.body);
    // Limited to the first pass: a conflict there swaps the id and tries again, while a 409 on the
    // second pass falls through to the status check and is returned as an error.
    if (status == 409 && attempt == 0 && is_id_conflict(text)) {
      id = rotate_device_id(device.folder, state);
      continue;
    }
    if (!membership::is_success_status(status)) {
      device.set_last_error(text);
      return std::unexpected("device_register HTTP " + std::to_string(status) + ": " + text);
    }
    auto read = read_register_answer(answer.value.body);
    if (!read) return std::unexpected(read.error());
    // An answer without a usable secret leaves the stored one in place. The check that follows
    // reads the store again, so success means that a secret can really be read back, whether new
    // or old.
    if (read->secret) write_device_secret(state, *read->secret);
    if (!read_device_secret(device.folder, state)) {
      return std::unexpected(std::string("device_register missing secret"));
    }
    // The name given by the cloud replaces the local one set before the request.
    if (read->device_name) device.set_device_name(*read->device_name);
    device.set_last_error(std::nullopt);
    return {};
  }
  return std::unexpected(std::string("device_register missing secret"));
}

std::expected<Json, std::string> request_pair_code(CloudDeviceContext& ctx) {
  auto& state = host_state(ctx);
  auto token = load_membership_token(state);
  if (!token) return std::unexpected(std::string(kSignInFirst));
  // Pairing needs a device the cloud knows, and a missing secret is taken as the sign that it was
  // never registered.
  if (!read_device_secret(ctx.device->folder, state)) {
    if (auto registered = register_cloud_device(ctx, false); !registered) {
      return std::unexpected(registered.error());
    }
  }
  // Loaded after the registration above, which may have replaced the id; an earlier copy could
  // name the wrong device.
  const std::string id = load_or_create_device_id(ctx.device->folder);
  auto answer = post_json(device_url(ctx, "/api/membership/devices/pair"), member_headers(*token),
                          Json{{"deviceId", id}}, kRequestTimeout);
  if (!answer.ok()) return std::unexpected(answer.error->message);
  if (!membership::is_success_status(answer.value.status)) {
    return std::unexpected("pair_failed: " + readable(answer.value.body));
  }
  return read_pair_answer(answer.value.body, id);
}

std::expected<RegisterAnswer, std::string> read_register_answer(const std::string& body) {
  auto parsed = membership::parse_cloud_body(body);
  if (!parsed) return std::unexpected(parsed.error());
  RegisterAnswer read;
  if (parsed->is_object() && parsed->contains("deviceSecret") &&
      (*parsed)["deviceSecret"].is_string()) {
    auto secret = (*parsed)["deviceSecret"].get<std::string>();
    // A secret that is too short is treated as absent, not as an error, so the caller falls back
    // on the stored one.
    if (secret.size() >= kMinSecretBytes) read.secret = std::move(secret);
  }
  // With a JSON pointer, contains() is false when "device" is missing or is no object, so the
  // nested name needs no separate checks.
  const Json::json_pointer name_at("/device/name");
  if (parsed->is_object() && parsed->contains(name_at) && (*parsed)[name_at].is_string()) {
    read.device_name = (*parsed)[name_at].get<std::string>();
  }
  return read;
}

std::expected<Json, std::string> read_pair_answer(const std::string& body,
                                                  const std::string& device_id) {
  auto parsed = membership::parse_cloud_body(body);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object() || !parsed->contains("code") || !(*parsed)["code"].is_string()) {
    return std::unexpected(std::string("pair response missing code"));
  }
  // Read through a const reference, where operator[] requires the key to exist; hence each
  // optional field is tested with contains() first. A deepLink that is no string is replaced by
  // one built from the code, a missing deviceName by the local name, and a missing expiresAt by
  // null.
  const Json& reply = *parsed;
  const std::string code = reply["code"].get<std::string>();
  return Json{{"code", code},
              {"deepLink", reply.contains("deepLink") && reply["deepLink"].is_string()
                               ? reply["deepLink"]
                               : Json("zelk://pair?code=" + code)},
              {"deviceId", device_id},
              {"deviceName",
               reply.contains("deviceName") ? reply["deviceName"] : Json(device_display_name())},
              {"expiresAt", reply.contains("expiresAt") ? reply["expiresAt"] : Json(nullptr)}};
}

// True only when the cloud took the heartbeat. Without a secret it returns false and leaves the
// last error alone; a failed request or a refusal replaces that error, and a success clears it and
// records the time.
bool send_device_heartbeat(CloudDeviceContext& ctx) {
  auto& state = host_state(ctx);
  CloudDeviceState& device = *ctx.device;
  auto secret = read_device_secret(device.folder, state);
  if (!secret) return false;
  const std::string id = load_or_create_device_id(device.folder);
  const Json body{{"deviceId", id},
                  {"deviceSecret", *secret},
                  {"projection", build_device_report(*ctx.agent->core, state)},
                  {"appVersion", app_version()},
                  {"hostLabel", device.device_name()},
                  {"mobileProtocol", kMobileProtocol},
                  {"capabilities", capability_list()}};
  auto answer = post_json(device_url(ctx, "/api/membership/devices/heartbeat"),
                          device_headers(id, *secret), body, kRequestTimeout);
  if (!answer.ok()) {
    device.set_last_error(answer.error->message);
    return false;
  }
  if (auto refused = heartbeat_refusal(answer.value.status, answer.value.body)) {
    device.set_last_error(std::move(*refused));
    return false;
  }
  device.set_last_heartbeat_at(text::format_rfc3339(text::now_utc()));
  device.set_last_error(std::nullopt);
  return true;
}

// A 503 with the body "busy" gives "heartbeat 503: busy".
std::optional<std::string> heartbeat_refusal(int status, const std::string& body) {
  if (membership::is_success_status(status)) return std::nullopt;
  return "heartbeat " + std::to_string(status) + ": " + readable(body);
}

std::expected<PollResult, std::string> poll_cloud_device_once(
    CloudDeviceContext& ctx, const runtime::CancellationToken& cancel) {
  auto& state = host_state(ctx);
  auto secret = read_device_secret(ctx.device->folder, state);
  if (!secret) return std::unexpected(std::string("missing device secret"));
  const std::string id = load_or_create_device_id(ctx.device->folder);
  auto answer =
      post_json(device_url(ctx, "/api/membership/devices/poll"), device_headers(id, *secret),
                Json{{"deviceId", id}, {"deviceSecret", *secret}, {"waitMs", kPollWaitMs}},
                kPollTimeout, cancel);
  if (!answer.ok()) return std::unexpected(answer.error->message);
  const int status = answer.value.status;
  if (status == 401) {
    // A 401 means the secret was not accepted, so rotation is forced even though one is stored.
    // The poll still ends in an error, kReauth, because it brought no task or decisions; the next
    // call reads the new secret. `cancel` covers the poll only, not this registration.
    if (auto registered = register_cloud_device(ctx, true); !registered) {
      return std::unexpected(registered.error());
    }
    return std::unexpected(std::string(kReauth));
  }
  if (!membership::is_success_status(status)) {
    return std::unexpected("poll HTTP " + std::to_string(status) + ": " +
                           readable(answer.value.body));
  }
  return read_poll_answer(answer.value.body);
}

std::expected<PollResult, std::string> read_poll_answer(const std::string& body) {
  auto parsed = membership::parse_cloud_body(body);
  if (!parsed) return std::unexpected(parsed.error());
  PollResult result;
  // An answer that is not an object carries no task and no decisions.
  if (parsed->is_object()) {
    if (parsed->contains("task")) result.task = read_cloud_task((*parsed)["task"]);
    // Passed on without a type check, so it may be null or no array; apply_cloud_approvals ignores
    // those. A missing key keeps the empty array.
    if (parsed->contains("decisions")) result.decisions = (*parsed)["decisions"];
  }
  return result;
}

// Best effort: without a secret nothing is sent, and the result of the request is dropped, so the
// caller can't tell whether the status arrived. Fields that are not set are left out of the body
// rather than sent as null.
void post_cloud_task_status(CloudDeviceContext& ctx, const std::string& task_id,
                            const TaskStatus& status) {
  auto& state = host_state(ctx);
  auto secret = read_device_secret(ctx.device->folder, state);
  if (!secret) return;
  const std::string id = load_or_create_device_id(ctx.device->folder);
  Json body{{"deviceId", id}, {"deviceSecret", *secret}, {"status", status.status}};
  if (status.summary) body["summary"] = *status.summary;
  if (status.preview) body["preview"] = truncate_for_cloud(*status.preview, kStatusPreviewChars);
  if (status.error) body["error"] = *status.error;
  if (status.local_conversation_id) body["localConversationId"] = *status.local_conversation_id;
  const std::string path =
      "/api/membership/tasks/" + http::encode_path_segment(task_id) + "/status";
  (void)post_json(device_url(ctx, path), device_headers(id, *secret), body, kRequestTimeout);
}

}  // namespace zelk::cloud_device

// libFuzzer target for the readers of the cloud's answers (built by scripts/fuzz): to a device,
// the registration, pair code, heartbeat and poll answers (its task and its approval decisions,
// and the task prompt turned into terminal input); to the member, the profile, usage, scheme
// and settings reads. A task read must come back unchanged from its writer; a refusal says why.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "cloud_device/approvals.h"
#include "cloud_device/cloud_api.h"
#include "cloud_device/task.h"
#include "fail.h"
#include "membership/cloud_reads.h"
#include "membership/cloud_request.h"
#include "membership/records.h"
#include "text/utf8.h"

namespace {

using nlohmann::json;
namespace cloud = zelk::cloud_device;

using zelk::fuzzing::fail;

void check_terminal_input(const cloud::CloudTask& task) {
  const auto input = cloud::parse_terminal_task_prompt(task.prompt);
  const std::string typed = cloud::ensure_carriage_return(input);
  if (input.kind == cloud::TerminalTaskInput::Kind::Line &&
      !(typed.ends_with('\r') || typed.ends_with('\n'))) {
    fail("terminal line without its end", typed);
  }
  if (input.kind == cloud::TerminalTaskInput::Kind::Snapshot && !typed.empty()) {
    fail("snapshot types text", typed);
  }
}

void check_task(const json& value) {
  auto task = cloud::read_cloud_task(value);
  if (!task) return;
  if (task->id.empty()) fail("task without id", value.dump());
  const json written = cloud::write_cloud_task(*task);
  auto again = cloud::read_cloud_task(written);
  if (!again) fail("task written unreadable", written.dump());
  if (cloud::write_cloud_task(*again) != written) fail("task changed", written.dump());
  check_terminal_input(*task);
}

void check_decision(const json& value) {
  auto decision = cloud::read_cloud_decision(value);
  if (!decision) {
    if (decision.error().empty()) fail("decision", "empty error text");
    return;
  }
  if (decision->scope && decision->scope->empty()) fail("decision", "empty scope kept");
}

void check_poll(const std::string& body) {
  auto poll = cloud::read_poll_answer(body);
  if (!poll) {
    if (poll.error().empty()) fail("poll", "empty error text");
    return;
  }
  if (poll->task) check_task(cloud::write_cloud_task(*poll->task));
  if (poll->decisions.is_array()) {
    for (const auto& decision : poll->decisions) check_decision(decision);
  }
}

// What the device strips from terminal output before the cloud sees it.
void check_escapes(std::string_view text) {
  const std::string plain = cloud::strip_terminal_escapes(text);
  if (plain.find('\x1b') != std::string::npos) fail("escape kept", plain);
  if (plain.find('\r') != std::string::npos) fail("carriage return kept", plain);
}

void check_device_answers(const std::string& body) {
  if (auto registered = cloud::read_register_answer(body)) {
    if (registered->secret && registered->secret->size() < 16) fail("short secret kept", body);
  } else if (registered.error().empty()) {
    fail("register", "empty error text");
  }
  if (auto paired = cloud::read_pair_answer(body, "device-1")) {
    if (!(*paired)["code"].is_string() || (*paired)["deviceId"] != "device-1")
      fail("pair answer without its code or device", paired->dump());
    (void)paired->dump(-1, ' ', false, json::error_handler_t::replace);
  } else if (paired.error().empty()) {
    fail("pair", "empty error text");
  }
  for (int status : {200, 204, 401, 500}) {
    auto refused = cloud::heartbeat_refusal(status, body);
    if (refused.has_value() == (status / 100 == 2)) fail("heartbeat status misread", body);
    if (refused && !zelk::text::is_valid_utf8(*refused)) fail("heartbeat error not UTF-8", body);
  }
}

void check_member_reads(const std::string& body) {
  namespace membership = zelk::membership;
  if (auto user = membership::read_profile_answer(body); user && *user) {
    (void)membership::write_membership_user(**user);
  }
  if (auto usage = membership::read_usage_answer(body)) {
    (void)usage->raw.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  if (membership::read_schemes_answer(body).empty()) fail("no schemes at all", body);
  if (auto value = membership::parse_cloud_body(body)) {
    if (auto prefs = membership::read_settings_answer(*value)) {
      (void)membership::write_cloud_prefs(*prefs);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  check_poll(body);
  check_device_answers(body);
  check_member_reads(body);
  // The task and a decision on their own, as the poll answer hands them over.
  if (auto value = zelk::membership::parse_cloud_body(body)) {
    check_task(*value);
    check_decision(*value);
  }
  check_escapes(body);
  (void)cloud::parse_disposition(body);
  return 0;
}

/*
 * Installs route responders on a FakeProvider that share one Impl with the test. Responders run on
 * the server's worker threads and record what they get, while the test steers them through the
 * setters and reads copies of the lists. A registration must succeed first, because it issues the
 * secret that heartbeats, polls and task statuses have to carry. One mutex guards the lists,
 * counters and secret, and `changed` wakes both the test's waits and an idle poll.
 */
#include "support/fake_cloud_devices.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace zelk::testing {

using Json = nlohmann::json;

// Held by shared_ptr because each responder keeps its own reference: the provider may still call
// the routes after the FakeCloudDevices object is gone.
struct FakeCloudDevices::Impl {
  std::string token;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  int secrets_issued = 0;
  std::string secret;
  int conflicts_left = 0;
  std::string conflict_body;
  int refusals_left = 0;
  std::deque<Json> poll_answers;
  std::vector<Json> registrations, heartbeats, polls, statuses;

  // Needs no lock: the constructor sets `token` before it adds the first route, and nothing
  // changes it later.
  bool member(const RecordedRequest& r) const {
    auto it = r.headers.find("authorization");
    return it != r.headers.end() && it->second == "Bearer " + token;
  }
  // Caller holds the lock.
  bool device(const RecordedRequest& r) const {
    auto it = r.headers.find("x-zelk-device-secret");
    // The empty check matters before the first registration, when a request with an empty header
    // would otherwise match the empty secret.
    return !secret.empty() && it != r.headers.end() && it->second == secret;
  }
  // `list` must be one of this Impl's own vectors, since its size is read again under `mutex`
  // after each wake.
  bool wait_for(const std::vector<Json>& list, std::size_t n,
                std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return list.size() >= n; });
  }
};

namespace {

ProviderScript json_answer(int status, const Json& body) {
  return ProviderScript::reply(status, body.dump());
}

Json body_of(const RecordedRequest& r) {
  // With exceptions off, a malformed body is recorded as a discarded value instead of throwing
  // inside the server's handler.
  return Json::parse(r.body, nullptr, false);
}

// An idle poll is held this long before it is answered empty (the real one holds 25 s).
constexpr std::chrono::milliseconds kIdlePollHold{150};

}  // namespace

FakeCloudDevices::FakeCloudDevices(FakeProvider& cloud, std::string member_token)
    : impl_(std::make_shared<Impl>()) {
  impl_->token = std::move(member_token);
  auto impl = impl_;
  cloud.route("/api/membership/devices", [impl](const RecordedRequest& r) {
    if (!impl->member(r)) return json_answer(401, {{"error", "unauthorized"}});
    std::lock_guard lock(impl->mutex);
    impl->registrations.push_back(body_of(r));
    impl->changed.notify_all();
    // A conflict is recorded too, but leaves the secret and its counter alone, so a device
    // registered earlier stays valid.
    if (impl->conflicts_left > 0) {
      --impl->conflicts_left;
      return ProviderScript::reply(409, impl->conflict_body);
    }
    // The first success gives "device-secret-1-0123456789" and "Cloud name 1". The second gives
    // number 2, and the first secret is then refused.
    impl->secret = "device-secret-" + std::to_string(++impl->secrets_issued) + "-0123456789";
    return json_answer(200, {{"deviceSecret", impl->secret},
                             {"device", {{"name", "Cloud name " + std::to_string(impl->secrets_issued)}}}});
  });
  cloud.route("/api/membership/devices/pair", [impl](const RecordedRequest& r) {
    if (!impl->member(r)) return json_answer(401, {{"error", "unauthorized"}});
    return json_answer(200, {{"code", "PAIR-42"}, {"expiresAt", "2030-01-01T00:00:00Z"}});
  });
  cloud.route("/api/membership/devices/heartbeat", [impl](const RecordedRequest& r) {
    std::lock_guard lock(impl->mutex);
    if (!impl->device(r)) return json_answer(401, {{"error", "device"}});
    impl->heartbeats.push_back(body_of(r));
    impl->changed.notify_all();
    return json_answer(200, {{"ok", true}});
  });
  cloud.route("/api/membership/devices/poll", [impl](const RecordedRequest& r) {
    std::unique_lock lock(impl->mutex);
    // Recorded before the checks, so refused polls count for wait_for_polls(); heartbeats and task
    // statuses are recorded only once the secret matches.
    impl->polls.push_back(body_of(r));
    impl->changed.notify_all();
    if (impl->refusals_left > 0) {
      --impl->refusals_left;
      return json_answer(401, {{"error", "device"}});
    }
    if (!impl->device(r)) return json_answer(401, {{"error", "device"}});
    // The wait gives up the mutex, so queue_poll() and the other routes can go on meanwhile. If
    // two polls wait and one answer arrives, one takes it and the other waits out its hold.
    impl->changed.wait_for(lock, kIdlePollHold, [&] { return !impl->poll_answers.empty(); });
    // An explicit object sends "{}", where a default Json would send "null".
    if (impl->poll_answers.empty()) return json_answer(200, Json::object());
    Json answer = std::move(impl->poll_answers.front());
    impl->poll_answers.pop_front();
    return json_answer(200, answer);
  });
  cloud.route("/api/membership/tasks/*", [impl](const RecordedRequest& r) {
    std::lock_guard lock(impl->mutex);
    if (!impl->device(r)) return json_answer(401, {{"error", "device"}});
    impl->statuses.push_back(Json{{"target", r.target}, {"body", body_of(r)}});
    impl->changed.notify_all();
    return json_answer(200, {{"ok", true}});
  });
}

std::string FakeCloudDevices::last_secret() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->secret;
}

void FakeCloudDevices::conflict_next_registrations(int count, std::string body) {
  std::lock_guard lock(impl_->mutex);
  // Replaces what is left of an earlier count and does not add to it.
  impl_->conflicts_left = count;
  impl_->conflict_body = std::move(body);
}

void FakeCloudDevices::refuse_next_polls(int count) {
  std::lock_guard lock(impl_->mutex);
  impl_->refusals_left = count;
}

void FakeCloudDevices::queue_poll(Json answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->poll_answers.push_back(std::move(answer));
  impl_->changed.notify_all();
}

std::vector<Json> FakeCloudDevices::registrations() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->registrations;
}

std::vector<Json> FakeCloudDevices::heartbeats() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->heartbeats;
}

std::vector<Json> FakeCloudDevices::polls() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->polls;
}

std::vector<Json> FakeCloudDevices::task_statuses() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->statuses;
}

bool FakeCloudDevices::wait_for_heartbeats(std::size_t n, std::chrono::milliseconds timeout) const {
  return impl_->wait_for(impl_->heartbeats, n, timeout);
}

bool FakeCloudDevices::wait_for_polls(std::size_t n, std::chrono::milliseconds timeout) const {
  return impl_->wait_for(impl_->polls, n, timeout);
}

bool FakeCloudDevices::wait_for_task_statuses(std::size_t n,
                                              std::chrono::milliseconds timeout) const {
  return impl_->wait_for(impl_->statuses, n, timeout);
}

}  // namespace zelk::testing

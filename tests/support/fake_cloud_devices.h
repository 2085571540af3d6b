#pragma once
// The device side of the maker's cloud on the loopback cloud server: registration (a 409 on
// demand), the pair code, heartbeats, the long poll (answers queued by the test; an idle poll
// is held open briefly, then answered empty) and task statuses. It records what it was sent.
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fake_provider.h"

namespace zelk::testing {

class FakeCloudDevices {
 public:
  FakeCloudDevices(FakeProvider& cloud, std::string member_token);

  // The secret each registration hands out ("device-secret-" and a counter).
  std::string last_secret() const;
  // The next `count` registrations answer 409 with `body`.
  void conflict_next_registrations(int count, std::string body);
  // The next `count` polls answer 401.
  void refuse_next_polls(int count);
  // One poll answer, handed to the next poll (or the one waiting now).
  void queue_poll(nlohmann::json answer);

  std::vector<nlohmann::json> registrations() const;
  std::vector<nlohmann::json> heartbeats() const;
  std::vector<nlohmann::json> polls() const;
  // {"target": the request path as sent, "body": the status body}
  std::vector<nlohmann::json> task_statuses() const;

  // Blocks until the list holds `n` entries (false after `timeout`).
  bool wait_for_heartbeats(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  bool wait_for_polls(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  bool wait_for_task_statuses(std::size_t n,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace zelk::testing

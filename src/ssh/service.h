#pragma once
// The SSH subsystem's state: the registry of open sessions, the way to a stored secret
// (start-up hands it over, so this folder never sees the agent layers) and how long a
// reconnect waits.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ssh/registry.h"

namespace zelk::ssh {

// The secret stored under a credential id, or the credential store's error text
// ("credential not found: <id>").
using SecretFetch = std::function<std::expected<std::string, std::string>(std::string_view id)>;

// `ZELK_SSH_RECONNECT_WAIT_MS`: a whole number of milliseconds from 0 up that caps the wait
// before a reconnect, for tests; anything else gives none.
std::optional<std::chrono::milliseconds> reconnect_wait_override();

// How long `ssh_exec` waits for its command's output: 30 s, or
// `ZELK_SSH_EXEC_TIMEOUT_MS` (a whole number of milliseconds) for tests.
std::chrono::milliseconds exec_timeout_from_env();

class SshService {
 public:
  SshService(SecretFetch fetch_secret, std::optional<std::chrono::milliseconds> reconnect_wait_cap)
      : fetch_secret_(std::move(fetch_secret)),
        reconnect_wait_cap_(reconnect_wait_cap),
        exec_timeout_(exec_timeout_from_env()) {}

  RemoteSessionRegistry& registry() { return registry_; }
  std::expected<std::string, std::string> fetch_secret(std::string_view id) const {
    return fetch_secret_(id);
  }
  // Sleeps `wait`, or the test cap when it is shorter.
  void wait_before_reconnect(std::chrono::milliseconds wait) const;
  std::chrono::milliseconds exec_timeout() const { return exec_timeout_; }

 private:
  RemoteSessionRegistry registry_;
  SecretFetch fetch_secret_;
  std::optional<std::chrono::milliseconds> reconnect_wait_cap_;
  std::chrono::milliseconds exec_timeout_;
};

}  // namespace zelk::ssh

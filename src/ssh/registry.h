#pragma once
// The sessions the front end opened, by id: each with its connection row (what the front end
// sees), the configuration a reconnect reuses, the live session when there is one, and the
// count of reconnect attempts since the last successful connect. One lock guards the map
// and is held only for in-memory work, never over a connect, a sleep or network I/O.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/error.h"
#include "ssh/connection.h"

namespace zelk::ssh {

// Recorded on a session whose transport the server or its proxy closed.
inline constexpr std::string_view kConnectionClosed =
    "Connection failed: the connection was closed";

struct SshConnectionInfo {
  std::string id;
  std::string host;
  std::uint16_t port = 22;
  std::string username;
  bool connected = false;
  std::optional<std::string> last_error;
  std::string created_at;
  std::string last_activity_at;
  std::optional<std::string> password_credential_id;
  std::uint32_t reconnect_attempts = 0;
};

nlohmann::json connection_info_json(const SshConnectionInfo& info);

class RemoteSessionRegistry {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kIdleTimeout{7200};
  static constexpr std::uint32_t kMaxReconnectAttempts = 8;

  // `now` is the idle clock; tests move it on instead of waiting two hours.
  explicit RemoteSessionRegistry(std::function<Clock::time_point()> now = Clock::now);

  SshConnectionInfo register_session(SshConnectConfig config, SshSession session, bool connected,
                                     std::optional<std::string> password_credential_id);
  protocol::Result<void> touch(const std::string& id);
  // Touches; the live session, or none while disconnected.
  protocol::Result<std::optional<SshSession>> get_session(const std::string& id);
  protocol::Result<SshConnectConfig> get_config(const std::string& id);
  protocol::Result<SshConnectionInfo> entry(const std::string& id);
  // Drops entries idle for the idle time-out or longer, marks those whose transport was
  // closed as disconnected, then every row.
  std::vector<SshConnectionInfo> list();
  // Counts one attempt and drops the live session: the stored configuration and the attempt
  // number; refused at the limit with the entry unchanged.
  protocol::Result<std::pair<SshConnectConfig, std::uint32_t>> begin_reconnect(
      const std::string& id);
  // Installs a freshly connected session: connected, no error, no attempts.
  protocol::Result<void> replace_session(const std::string& id, SshSession session);
  // Also shuts the live connection down, so an operation still running on it ends now.
  protocol::Result<void> remove(const std::string& id);
  // Drops the live session and marks the entry disconnected with `message`.
  protocol::Result<void> record_error(const std::string& id, std::string message);

 private:
  struct Entry {
    SshConnectionInfo info;
    SshConnectConfig config;
    Clock::time_point last_activity;
    std::optional<SshSession> session;
  };
  Entry* find_locked(const std::string& id);

  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> sessions_;
};

// 500 ms doubled per attempt up to 32000 ms; attempt 0 counts as 1.
std::uint64_t reconnect_backoff_ms(std::uint32_t attempt);

// Whether an error text looks like a lost connection (worth one retry on a fresh session).
bool is_disconnect_error(std::string_view text);

// A remote path as given (blanks kept), refusing a blank one and one with a NUL.
protocol::Result<std::string> validate_remote_path(std::string_view text);
// The string argument "path", validated; "path required" without one.
protocol::Result<std::string> read_path_arg(const nlohmann::json& args);
// The first of `keys` holding a string, validated; "<first key> required" without one.
protocol::Result<std::string> read_remote_path_arg(const nlohmann::json& args,
                                                   std::initializer_list<std::string_view> keys);

}  // namespace zelk::ssh

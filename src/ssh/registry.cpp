/*
 * Stores each opened session under a fresh UUID and carries it between connected and disconnected.
 * An entry outlives its live session, so a reconnect still finds the configuration and the attempt
 * count. Idle time is measured on the `now_` clock, while the times shown in rows are wall-clock
 * text. A live session taken out of an entry is released only after the mutex. The free functions
 * at the end pace reconnects, classify error texts and check remote path arguments.
 */
#include "ssh/registry.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "json/args.h"
#include "text/ascii.h"
#include "text/blank.h"
#include "text/rfc3339.h"
#include "text/uuid.h"

namespace zelk::ssh {
namespace {

std::string registry_time_text() {
  return text::format_rfc3339(text::now_utc(), text::FractionDigits::Auto,
                              text::UtcSuffix::PlusZero);
}

protocol::Error session_not_found(const std::string& id) {
  return protocol::Error::not_found("remote session not found: " + id);
}

}  // namespace

// An unset optional becomes a JSON null, so every row has the same keys.
nlohmann::json connection_info_json(const SshConnectionInfo& info) {
  return {
      {"id", info.id},
      {"host", info.host},
      {"port", info.port},
      {"username", info.username},
      {"connected", info.connected},
      {"last_error", info.last_error ? nlohmann::json(*info.last_error) : nlohmann::json()},
      {"created_at", info.created_at},
      {"last_activity_at", info.last_activity_at},
      {"password_credential_id", info.password_credential_id
                                     ? nlohmann::json(*info.password_credential_id)
                                     : nlohmann::json()},
      {"reconnect_attempts", info.reconnect_attempts},
  };
}

RemoteSessionRegistry::RemoteSessionRegistry(std::function<Clock::time_point()> now)
    : now_(std::move(now)) {}

// The caller must hold `mutex_` and keep holding it while it uses the pointer: once the lock is
// released, another thread may erase the entry.
RemoteSessionRegistry::Entry* RemoteSessionRegistry::find_locked(const std::string& id) {
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : &it->second;
}

SshConnectionInfo RemoteSessionRegistry::register_session(
    SshConnectConfig config, SshSession session, bool connected,
    std::optional<std::string> password_credential_id) {
  SshConnectionInfo info;
  info.id = text::Uuid::new_v4().to_string();
  info.host = config.host;
  info.port = config.port;
  info.username = config.username;
  info.connected = connected;
  info.created_at = registry_time_text();
  info.last_activity_at = info.created_at;
  info.password_credential_id = std::move(password_credential_id);
  std::lock_guard lock(mutex_);
  // `info` is copied because it is also the return value. `config` is moved only here, after its
  // host, port and user name were read above.
  sessions_.emplace(info.id, Entry{info, std::move(config), now_(), std::move(session)});
  return info;
}

protocol::Result<void> RemoteSessionRegistry::touch(const std::string& id) {
  std::lock_guard lock(mutex_);
  Entry* entry = find_locked(id);
  if (!entry) return std::unexpected(session_not_found(id));
  // The steady time decides when the entry idles out, and the text below is only for display, so a
  // change of the system clock cannot expire a session.
  entry->last_activity = now_();
  entry->info.last_activity_at = registry_time_text();
  return {};
}

protocol::Result<std::optional<SshSession>> RemoteSessionRegistry::get_session(
    const std::string& id) {
  // `touch` takes and releases the mutex itself. It must run before the lock below, as a
  // std::mutex cannot be locked twice by one thread. The entry may be removed between the two
  // locks, hence the second lookup.
  if (auto touched = touch(id); !touched) return std::unexpected(touched.error());
  std::lock_guard lock(mutex_);
  Entry* entry = find_locked(id);
  if (!entry) return std::unexpected(session_not_found(id));
  return entry->session;
}

protocol::Result<SshConnectConfig> RemoteSessionRegistry::get_config(const std::string& id) {
  // The same two-step locking as in `get_session`; asking for the configuration also counts as
  // use.
  if (auto touched = touch(id); !touched) return std::unexpected(touched.error());
  std::lock_guard lock(mutex_);
  Entry* entry = find_locked(id);
  if (!entry) return std::unexpected(session_not_found(id));
  return entry->config;
}

protocol::Result<SshConnectionInfo> RemoteSessionRegistry::entry(const std::string& id) {
  // The touch comes first, so the returned row already carries the renewed activity time.
  if (auto touched = touch(id); !touched) return std::unexpected(touched.error());
  std::lock_guard lock(mutex_);
  Entry* entry = find_locked(id);
  if (!entry) return std::unexpected(session_not_found(id));
  return entry->info;
}

std::vector<SshConnectionInfo> RemoteSessionRegistry::list() {
  // Dropped sessions are freed after the lock is released: freeing one closes its socket
  // or ends its proxy command.
  std::vector<Entry> pruned;
  std::vector<SshSession> lost;
  std::vector<SshConnectionInfo> rows;
  {
    std::lock_guard lock(mutex_);
    const auto now = now_();
    // The loop header has no increment: `erase` hands back the next position, and stepping past an
    // erased iterator would be undefined.
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      Entry& entry = it->second;
      // An entry last used exactly 7200 s ago is dropped, one used 7199 s ago stays. Listing does
      // not itself count as use.
      if (now - entry.last_activity >= kIdleTimeout) {
        pruned.push_back(std::move(entry));
        it = sessions_.erase(it);
        continue;
      }
      // A look at the socket, which never blocks: the row tells whether it still connects.
      if (entry.session && ssh_transport_closed(*entry.session)) {
        // The exchange empties the optional; a plain move would leave it engaged with a moved-from
        // session, and the entry would still seem to have a live one.
        lost.push_back(std::move(*std::exchange(entry.session, std::nullopt)));
        entry.info.connected = false;
        entry.info.last_error = std::string(kConnectionClosed);
        entry.info.last_activity_at = registry_time_text();
      }
      rows.push_back(entry.info);
      ++it;
    }
  }
  return rows;
}

protocol::Result<std::pair<SshConnectConfig, std::uint32_t>> RemoteSessionRegistry::begin_reconnect(
    const std::string& id) {
  // Declared before the lock, so it is destroyed after the lock is released; swapping the two
  // lines would free the old session under the mutex.
  std::optional<SshSession> dropped;
  std::lock_guard lock(mutex_);
  Entry* entry = find_locked(id);
  if (!entry) return std::unexpected(session_not_found(id));
  const std::uint32_t attempts = entry->info.reconnect_attempts;
  // Checked before anything changes. With 7 attempts counted, this call makes it 8 and returns 8;
  // the next call is refused until `replace_session` sets the count back to 0.
  if (attempts >= kMaxReconnectAttempts) {
    return std::unexpected(protocol::Error::conflict(
        fmt::format("max reconnect attempts ({}) exceeded for {}", kMaxReconnectAttempts, id)));
  }
  entry->info.reconnect_attempts = attempts + 1;
  dropped = std::exchange(entry->session, std::nullopt);
  entry->info.connected = false;
  entry->info.last_error = fmt::format("reconnecting (attempt {})", attempts + 1);
  return std::pair{entry->config, attempts + 1};
}

protocol::Result<void> RemoteSessionRegistry::replace_session(const std::string& id,
                                                              SshSession session) {
  // Outlives the lock, as in `begin_reconnect`, so a session that is replaced is freed outside it.
  std::optional<SshSession> old;
  std::lock_guard lock(mutex_);
  Entry* entry = find_locked(id);
  if (!entry) return std::unexpected(session_not_found(id));
  old = std::exchange(entry->session, std::move(session));
  entry->info.connected = true;
  entry->info.last_error.reset();
  entry->info.reconnect_attempts = 0;
  entry->last_activity = now_();
  entry->info.last_activity_at = registry_time_text();
  return {};
}

protocol::Result<void> RemoteSessionRegistry::remove(const std::string& id) {
  std::optional<Entry> removed;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::unexpected(session_not_found(id));
    // The whole entry leaves the map under the lock, so later lookups fail at once, while the
    // transport is closed further down without holding up other callers.
    removed.emplace(std::move(it->second));
    sessions_.erase(it);
  }
  if (removed->session) close_ssh_transport(*removed->session);
  return {};
}

protocol::Result<void> RemoteSessionRegistry::record_error(const std::string& id,
                                                           std::string message) {
  // Freed after the lock, like the other dropped sessions. The entry itself stays, with its
  // configuration and attempt count, for a later reconnect.
  std::optional<SshSession> dropped;
  std::lock_guard lock(mutex_);
  Entry* entry = find_locked(id);
  if (!entry) return std::unexpected(session_not_found(id));
  dropped = std::exchange(entry->session, std::nullopt);
  entry->info.connected = false;
  entry->info.last_error = std::move(message);
  entry->info.last_activity_at = registry_time_text();
  return {};
}

std::uint64_t reconnect_backoff_ms(std::uint32_t attempt) {
  // Raising 0 to 1 before subtracting keeps the unsigned value from wrapping. Attempt 1 gives k =
  // 0 and 500 ms, attempt 3 gives k = 2 and 2000 ms, and from attempt 7 on k stays 6, which is
  // 32000 ms.
  const std::uint32_t k = std::min<std::uint32_t>(std::max<std::uint32_t>(attempt, 1) - 1, 6);
  return 500ull << k;
}

bool is_disconnect_error(std::string_view text) {
  static constexpr std::array<std::string_view, 11> kWords = {
      "connection", "disconnect", "broken pipe",       "reset",  "timed out", "timeout", "socket",
      "session",    "keepalive",  "not authenticated", "channel"};
  // The words are matched as substrings of the lowered text, so they must be written in lower
  // case. "Broken pipe" matches, "Permission denied" does not.
  const std::string lower = text::ascii_lower(text);
  return std::any_of(kWords.begin(), kWords.end(),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

protocol::Result<std::string> validate_remote_path(std::string_view text) {
  if (text::is_blank(text)) {
    return std::unexpected(protocol::Error::invalid_argument("remote path cannot be empty"));
  }
  // Code that takes the path as a C string would stop at the NUL and act on a shorter path.
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(protocol::Error::invalid_argument("remote path contains NUL"));
  }
  return std::string(text);
}

protocol::Result<std::string> read_path_arg(const nlohmann::json& args) {
  return read_remote_path_arg(args, {"path"});
}

protocol::Result<std::string> read_remote_path_arg(const nlohmann::json& args,
                                                   std::initializer_list<std::string_view> keys) {
  auto value = json::arg_string_any(args, keys);
  if (!value) {
    // `keys` must not be empty. The message names its first key even when others are accepted.
    return std::unexpected(
        protocol::Error::invalid_argument(std::string(*keys.begin()) + " required"));
  }
  return validate_remote_path(*value);
}

}  // namespace zelk::ssh

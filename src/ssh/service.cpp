/*
 * Reads the two timing settings from the environment and applies the wait before a reconnect.
 */
#include "ssh/service.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace zelk::ssh {

namespace {

// The whole text has to be a number that fits 32 bits. "250" gives 250 ms, while "250ms", "-1", an
// empty value and 4294967296 give none, the same as an unset variable.
std::optional<std::chrono::milliseconds> milliseconds_from_env(const char* name) {
  const char* env = std::getenv(name);
  if (env == nullptr) return std::nullopt;
  const std::string_view text(env);
  std::uint32_t ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

}  // namespace

std::optional<std::chrono::milliseconds> reconnect_wait_override() {
  return milliseconds_from_env("ZELK_SSH_RECONNECT_WAIT_MS");
}

std::chrono::milliseconds exec_timeout_from_env() {
  // Only a missing or unreadable value becomes 30 s; "0" parses and stays 0.
  return milliseconds_from_env("ZELK_SSH_EXEC_TIMEOUT_MS").value_or(std::chrono::seconds(30));
}

void SshService::wait_before_reconnect(std::chrono::milliseconds wait) const {
  if (reconnect_wait_cap_ && *reconnect_wait_cap_ < wait) wait = *reconnect_wait_cap_;
  if (wait.count() > 0) std::this_thread::sleep_for(wait);
}

}  // namespace zelk::ssh

/*
 * Reads a time limit in milliseconds from the environment and applies it only where it is below
 * the built-in one.
 */
#include "runtime/limit_override.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace zelk::runtime {

namespace {
// Far above any limit; keeps a huge value from overflowing the duration.
constexpr std::uint64_t kMaxOverrideMs = 24ull * 60 * 60 * 1000;
}  // namespace

std::optional<std::chrono::milliseconds> limit_override_from_env(const char* name) {
  const char* env = std::getenv(name);
  if (env == nullptr) return std::nullopt;
  const std::string_view text(env);
  std::uint64_t ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  // The whole text must be digits: "250" gives 250 ms, while "250ms", "-5", "0" and an empty value
  // give none.
  if (ec != std::errc() || end != text.data() + text.size() || ms == 0 || ms > kMaxOverrideMs) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

std::chrono::nanoseconds shortened_limit(std::chrono::nanoseconds limit,
                                         std::optional<std::chrono::milliseconds> override) {
  // chrono compares across units: 1500 ms against a 2 s limit gives 1.5 s, and 3000 ms leaves 2 s.
  if (!override || *override >= limit) return limit;
  return *override;
}

}  // namespace zelk::runtime

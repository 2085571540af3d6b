#include "tools/rate_limit.h"

#include <algorithm>

namespace zelk::tools {

bool is_network_tool(ToolName tool) {
  const std::size_t i = tool_index(tool);
  return (i >= 24 && i <= 30) || (i >= 82 && i <= 86);
}

std::expected<void, std::string> check_network_rate_limit(NetworkRateLimiter& limiter) {
  const auto now = limiter.clock();
  // At least one second; at most what a clock duration holds (about 290 years), so that a
  // huge setting cannot overflow the comparison below.
  constexpr std::uint64_t kLongestWindow = 9'000'000'000;
  const std::chrono::seconds window{
      static_cast<std::int64_t>(std::clamp<std::uint64_t>(limiter.window_secs, 1, kLongestWindow))};
  // Ages never count below zero, so an instant from a clock that went back stays.
  std::erase_if(limiter.timestamps, [&](const auto& at) {
    const auto age = now > at ? now - at : std::chrono::steady_clock::duration::zero();
    return age >= window;
  });
  if (limiter.timestamps.size() < limiter.max_ops) {
    limiter.timestamps.push_back(now);
    return {};
  }
  return std::unexpected("network tool rate limit: max " + std::to_string(limiter.max_ops) +
                         " ops / " + std::to_string(limiter.window_secs) + "s");
}

}  // namespace zelk::tools

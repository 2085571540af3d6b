#pragma once
// The sliding-window limit on tools that reach the network for the agent (browser page
// operations, web search, image, speech and music generation, documentation search).
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <string>

#include "tools/names.h"

namespace zelk::tools {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

struct NetworkRateLimiter {
  std::deque<std::chrono::steady_clock::time_point> timestamps;  // admitted calls, oldest first
  std::uint64_t window_secs = 60;
  std::uint32_t max_ops = 12;
  // Read once per check; tests hand in a clock of their own.
  MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
};

// The twelve tools the limit counts; no other tool is ever counted or refused.
bool is_network_tool(ToolName tool);

// Counts the call and succeeds, or refuses it with "network tool rate limit: max 12 ops /
// 60s" (the configured numbers) without counting it. A window of 0 seconds acts as 1.
std::expected<void, std::string> check_network_rate_limit(NetworkRateLimiter& limiter);

}  // namespace zelk::tools

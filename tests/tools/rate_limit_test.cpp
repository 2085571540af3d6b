#include "tools/rate_limit.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zelk::tools {
namespace {

using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

// A limiter on a clock the test moves by hand.
struct ManualLimiter {
  Instant now = Instant{} + 1000h;
  NetworkRateLimiter limiter;
  ManualLimiter() {
    limiter.clock = [this] { return now; };
  }
  bool admit() { return check_network_rate_limit(limiter).has_value(); }
};

TEST(NetworkRateLimit, RefusesTheThirteenthCallInsideTheWindow) {
  ManualLimiter m;
  for (int i = 0; i < 12; ++i) {
    EXPECT_TRUE(m.admit()) << i;
    m.now += 1s;
  }
  const auto refused = check_network_rate_limit(m.limiter);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "network tool rate limit: max 12 ops / 60s");
  EXPECT_EQ(m.limiter.timestamps.size(), 12u);
}

TEST(NetworkRateLimit, ACallExactlyAWindowOldNoLongerCounts) {
  ManualLimiter m;
  const Instant first = m.now;
  ASSERT_TRUE(m.admit());
  m.now = first + 10s;
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(m.admit());
  m.now = first + 59s + 999ms;
  EXPECT_FALSE(m.admit());
  // Refusals in between do not push the window on.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(m.admit());
  m.now = first + 60s;
  EXPECT_TRUE(m.admit());
  EXPECT_FALSE(m.admit());
  m.now = first + 70s;
  for (int i = 0; i < 11; ++i) EXPECT_TRUE(m.admit()) << i;
  EXPECT_FALSE(m.admit());
}

TEST(NetworkRateLimit, AZeroWindowActsAsOneSecondButIsNamedAsSet) {
  ManualLimiter m;
  m.limiter.window_secs = 0;
  m.limiter.max_ops = 1;
  EXPECT_TRUE(m.admit());
  m.now += 999ms;
  const auto refused = check_network_rate_limit(m.limiter);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "network tool rate limit: max 1 ops / 0s");
  m.now += 1ms;
  EXPECT_TRUE(m.admit());
}

TEST(NetworkRateLimit, ExtremeSettingsAndAClockGoingBackGiveDefinedAnswers) {
  ManualLimiter m;
  m.limiter.window_secs = UINT64_MAX;
  m.limiter.max_ops = 2;
  EXPECT_TRUE(m.admit());
  m.now -= 10h;  // an age below zero counts as zero
  EXPECT_TRUE(m.admit());
  m.now += 100000h;
  EXPECT_EQ(check_network_rate_limit(m.limiter).error(),
            "network tool rate limit: max 2 ops / 18446744073709551615s");
  m.limiter.max_ops = 0;
  m.limiter.timestamps.clear();
  EXPECT_FALSE(m.admit());
}

TEST(NetworkRateLimit, CountsOnlyTheTwelveNetworkTools) {
  std::vector<std::size_t> network;
  for (ToolName tool : ALL_TOOLS) {
    if (is_network_tool(tool)) network.push_back(tool_index(tool));
  }
  std::sort(network.begin(), network.end());
  EXPECT_EQ(network, (std::vector<std::size_t>{24, 25, 26, 27, 28, 29, 30, 82, 83, 84, 85, 86}));
}

}  // namespace
}  // namespace zelk::tools

#include "runtime/cancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace zelk::runtime {
namespace {

using namespace std::chrono_literals;

TEST(CancellationToken, CopiesShareOneFlagAndWakeWaiters) {
  CancellationToken token;
  const CancellationToken copy = token;
  EXPECT_FALSE(copy.cancelled());
  EXPECT_FALSE(copy.wait_for(1ms));  // times out

  std::atomic<int> woke{-1};
  std::thread waiter([&] { woke = copy.wait_for(std::chrono::milliseconds(10min)) ? 1 : 0; });
  token.cancel();
  waiter.join();
  EXPECT_EQ(woke, 1);
  EXPECT_TRUE(copy.cancelled());
  EXPECT_TRUE(copy.wait_for(0ms));
  EXPECT_FALSE(CancellationToken().cancelled());  // a new token is its own
}

TEST(CancellationToken, CallbacksRunExactlyOnce) {
  CancellationToken token;
  std::atomic<int> before{0}, after{0};
  const auto first = token.on_cancel([&] { ++before; });
  const auto second = token.on_cancel([&] {
    ++before;
    EXPECT_TRUE(token.cancelled());  // may look at the token without deadlock
  });
  token.cancel();
  token.cancel();
  EXPECT_EQ(before, 2);
  const auto late = token.on_cancel([&] { ++after; });  // already cancelled: runs at once
  EXPECT_EQ(after, 1);
}

TEST(CancellationToken, ConcurrentCancelsRunCallbacksOnce) {
  for (int round = 0; round < 50; ++round) {
    CancellationToken token;
    std::atomic<int> runs{0};
    const auto registered = token.on_cancel([&] { ++runs; });
    std::thread a([&] { token.cancel(); });
    std::thread b([&] { token.cancel(); });
    a.join();
    b.join();
    EXPECT_EQ(runs, 1);
  }
}

// A token outlives the work it was handed to (an operation's token lives in the registry):
// work that ends drops its callback and everything the callback holds.
TEST(CancellationToken, ADroppedRegistrationReleasesItsCallback) {
  CancellationToken token;
  auto held = std::make_shared<int>(0);
  std::atomic<int> runs{0};
  {
    auto registration = token.on_cancel([held, &runs] { ++runs; });
    EXPECT_EQ(held.use_count(), 2);
  }
  EXPECT_EQ(held.use_count(), 1);

  auto kept = token.on_cancel([&runs] { runs += 10; });
  auto reset_early = token.on_cancel([&runs] { runs += 100; });
  reset_early.reset();
  token.cancel();
  EXPECT_EQ(runs, 10);  // only the callback still registered ran
}

}  // namespace
}  // namespace zelk::runtime

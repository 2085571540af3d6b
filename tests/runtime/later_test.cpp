#include "runtime/later.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace zelk::runtime {
namespace {

// The first supply wins, whether the receiver came before it or after, and a callback runs
// where the value is: at once when it came first, else on the supplying thread.
TEST(Later, TheFirstSupplyReachesTheOneReceiverWhereverItRuns) {
  for (const bool callback_first : {true, false}) {
    SCOPED_TRACE(callback_first ? "callback left first" : "value supplied first");
    Later<std::string> later;
    std::string got;
    std::thread::id ran_on;
    auto receive = [&] {
      later.then([&](std::string value) {
        got = std::move(value);
        ran_on = std::this_thread::get_id();
      });
    };
    if (callback_first) receive();
    std::thread supplier([&] {
      EXPECT_TRUE(later.set("first"));
      EXPECT_FALSE(later.set("second"));
    });
    const auto supplier_id = supplier.get_id();
    supplier.join();
    if (!callback_first) receive();
    EXPECT_EQ(got, "first");
    EXPECT_EQ(ran_on, callback_first ? supplier_id : std::this_thread::get_id());
  }
}

TEST(Later, AWaiterTakesTheValueAndAMapFollowsIt) {
  Later<int> later;
  Later<std::string> mapped = later.map([](int n) { return std::to_string(n * 2); });
  std::thread supplier([&] { later.set(21); });
  EXPECT_EQ(mapped.wait(), "42");
  supplier.join();

  NowOrLater<int> now = 5;
  EXPECT_EQ(resolve(map_answer(now, [](int n) { return n + 1; })), 6);
  Later<int> slot;
  NowOrLater<int> pending = slot;
  auto answer = map_answer(pending, [](int n) { return n + 1; });
  ASSERT_TRUE(std::holds_alternative<Later<int>>(answer));
  slot.set(1);
  EXPECT_EQ(resolve(answer), 2);
}

}  // namespace
}  // namespace zelk::runtime

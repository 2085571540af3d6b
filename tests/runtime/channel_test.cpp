/*
 * Runs Channel against real threads, with the test's main thread on one end and helper threads on
 * the other. Values go in through send, try_send or send_all and come out through recv, recv_for,
 * try_recv or recv_some, with and without a capacity. The checks cover order, the size limit and
 * close, after which sends fail while values already queued can still be taken out.
 */
#include "runtime/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace zelk::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ManySendersKeepEachSendersOrderAndLoseNothing) {
  constexpr int kSenders = 8, kEach = 2000;
  Channel<std::pair<int, int>> ch;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(ch.send({s, i}));
    });
  }
  // next[s] is the number due from sender s. Senders may interleave freely, so only the order
  // within one sender is checked: {3, 0} must find next[3] at 0 and leaves it at 1; a lost,
  // doubled or swapped value breaks the match.
  std::vector<int> next(kSenders, 0);
  for (int n = 0; n < kSenders * kEach; ++n) {
    auto v = ch.recv_for(10s);
    ASSERT_TRUE(v.has_value()) << "after " << n;
    ASSERT_EQ(v->second, next[v->first]++) << "sender " << v->first;
  }
  for (auto& t : senders) t.join();
  EXPECT_FALSE(ch.try_recv().has_value());
}

TEST(Channel, BoundedSendWaitsForRoomAndNeverOverfills) {
  Channel<int> ch(2);
  EXPECT_TRUE(ch.try_send(1));
  EXPECT_TRUE(ch.try_send(2));
  EXPECT_FALSE(ch.try_send(3));  // full
  EXPECT_EQ(ch.size(), 2u);

  std::thread sender([&] {
    for (int i = 3; i <= 200; ++i) ASSERT_TRUE(ch.send(i));
  });
  for (int expected = 1; expected <= 200; ++expected) {
    ASSERT_LE(ch.size(), 2u);
    auto v = ch.recv_for(10s);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(*v, expected);
  }
  sender.join();
}

TEST(Channel, SendAllWaitsForRoomAsOftenAsNeededAndKeepsOrder) {
  Channel<int> ch(3);
  std::vector<int> values;
  for (int i = 0; i < 100; ++i) values.push_back(i);
  std::thread sender([&] { EXPECT_TRUE(ch.send_all(values)); });
  std::vector<int> got;
  while (got.size() < 100) {
    ASSERT_LE(ch.size(), 3u);
    ASSERT_GT(ch.recv_some(got, 2), 0u);
  }
  sender.join();
  EXPECT_TRUE(values.empty());
  for (int i = 0; i < 100; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], i);

  // A sender still waiting for room when the channel closes gives up on the rest.
  std::vector<int> more{1, 2, 3, 4, 5};
  std::atomic<int> result{-1};
  std::thread blocked([&] { result = ch.send_all(more) ? 1 : 0; });
  // Closing before the sender blocks could cut it off earlier. Once it waits, 1, 2 and 3 fill the
  // three places and 4 has found no room, so the drained values are fixed.
  ASSERT_TRUE(zelk::testing::wait_until([&] { return ch.sender_waiting(); }));
  ch.close();
  blocked.join();
  EXPECT_EQ(result, 0);
  std::vector<int> drained;
  while (ch.recv_some(drained, 10) > 0) {
  }
  EXPECT_EQ(drained, (std::vector<int>{1, 2, 3}));
}

TEST(Channel, CloseWakesABlockedSenderWhichDropsItsValue) {
  Channel<int> ch(1);
  ASSERT_TRUE(ch.send(1));
  std::atomic<int> result{-1};
  std::thread sender([&] { result = ch.send(2) ? 1 : 0; });
  // No wait is needed first: 1 fills the only place and nobody receives, so send(2) fails whether
  // the close finds it waiting or comes before it.
  ch.close();
  sender.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ch.recv(), 1);
  EXPECT_EQ(ch.recv(), std::nullopt);
}

TEST(Channel, CloseLetsQueuedValuesDrainThenEndsTheReceiver) {
  Channel<std::string> ch;
  ASSERT_TRUE(ch.send("a"));
  ASSERT_TRUE(ch.send("b"));
  ch.close();
  EXPECT_TRUE(ch.closed());
  EXPECT_FALSE(ch.send("c"));
  EXPECT_FALSE(ch.try_send("c"));
  EXPECT_EQ(ch.recv(), "a");
  EXPECT_EQ(ch.recv_for(10s), "b");
  EXPECT_EQ(ch.recv(), std::nullopt);
  EXPECT_EQ(ch.recv_for(10s), std::nullopt);
}

TEST(Channel, ReceiverBlockedOnEmptyChannelWakesOnSendAndOnClose) {
  Channel<int> ch;
  EXPECT_EQ(ch.recv_for(1ms), std::nullopt);  // times out: nothing sent
  EXPECT_FALSE(ch.closed());

  std::optional<int> got;
  std::thread receiver([&] { got = ch.recv(); });
  ch.send(7);
  receiver.join();
  EXPECT_EQ(got, 7);

  std::thread waiter([&] { got = ch.recv(); });
  ch.close();
  waiter.join();
  // got held 7 until now, so nullopt shows that the waiting recv answered the close.
  EXPECT_EQ(got, std::nullopt);
}

}  // namespace
}  // namespace zelk::runtime

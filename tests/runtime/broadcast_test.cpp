#include "runtime/broadcast.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace zelk::runtime {
namespace {

using namespace std::chrono_literals;

template <typename T>
T value_of(const typename Broadcast<T>::Item& item) {
  EXPECT_EQ(item.index(), 0u) << "expected a value";
  return item.index() == 0 ? std::get<0>(item) : T{};
}

TEST(Broadcast, EverySubscriberSeesEveryLaterItemInOrder) {
  Broadcast<int> b(16);
  b.send(-1);  // before anyone listens: nobody gets it
  auto r1 = b.subscribe();
  auto r2 = b.subscribe();
  for (int i = 0; i < 10; ++i) b.send(i);
  auto late = b.subscribe();
  b.send(10);
  for (int i = 0; i <= 10; ++i) {
    EXPECT_EQ(value_of<int>(r1.recv()), i);
    EXPECT_EQ(value_of<int>(r2.recv()), i);
  }
  EXPECT_EQ(value_of<int>(late.recv()), 10);
  EXPECT_FALSE(r1.try_recv().has_value());
}

TEST(Broadcast, SlowSubscriberIsToldHowManyItLostAndGoesOnWithTheOldestHeld) {
  Broadcast<int> b(4);
  auto slow = b.subscribe();
  auto fast = b.subscribe();
  for (int i = 0; i < 10; ++i) {
    b.send(i);
    EXPECT_EQ(value_of<int>(fast.recv()), i);
  }
  auto first = slow.recv();
  ASSERT_TRUE(std::holds_alternative<Lagged>(first));
  EXPECT_EQ(std::get<Lagged>(first).missed, 6u);
  for (int i = 6; i < 10; ++i) EXPECT_EQ(value_of<int>(slow.recv()), i);

  // Lagging a second time counts only what was lost since.
  for (int i = 10; i < 15; ++i) b.send(i);
  auto again = slow.recv();
  ASSERT_TRUE(std::holds_alternative<Lagged>(again));
  EXPECT_EQ(std::get<Lagged>(again).missed, 1u);
  EXPECT_EQ(value_of<int>(slow.recv()), 11);
}

TEST(Broadcast, CloseDeliversWhatIsHeldThenClosedForever) {
  Broadcast<std::string> b(2);
  auto r = b.subscribe();
  b.send("a");
  b.send("b");
  b.send("c");
  b.close();
  b.send("after close");  // dropped
  EXPECT_TRUE(std::holds_alternative<Lagged>(r.recv()));
  EXPECT_EQ(value_of<std::string>(r.recv()), "b");
  EXPECT_EQ(value_of<std::string>(r.recv()), "c");
  EXPECT_TRUE(std::holds_alternative<Closed>(r.recv()));
  EXPECT_TRUE(std::holds_alternative<Closed>(r.recv()));
  auto closed = r.recv_for(10s);
  ASSERT_TRUE(closed.has_value());  // closed is an answer, not a time-out
  EXPECT_TRUE(std::holds_alternative<Closed>(*closed));
  EXPECT_TRUE(std::holds_alternative<Closed>(b.subscribe().recv()));
}

TEST(Broadcast, RecvForAnswersNulloptOnTimeOutOnly) {
  Broadcast<int> b(4);
  auto r = b.subscribe();
  EXPECT_FALSE(r.recv_for(1ms).has_value());
  EXPECT_FALSE(r.try_recv().has_value());
  std::thread sender([&] { b.send(5); });
  auto item = r.recv_for(10s);
  sender.join();
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(value_of<int>(*item), 5);
}

TEST(Broadcast, ClosesWhenTheLastSendingHandleGoes) {
  auto b = std::make_unique<Broadcast<int>>(4);
  auto r = b->subscribe();
  {
    Broadcast<int> copy = *b;
    Broadcast<int> moved = std::move(copy);
    b.reset();  // a copy still sends: still open
    moved.send(1);
    EXPECT_EQ(value_of<int>(r.recv()), 1);
    EXPECT_FALSE(r.try_recv().has_value());
  }
  EXPECT_TRUE(std::holds_alternative<Closed>(r.recv()));
}

TEST(Broadcast, ZeroCapacityStillWorks) {
  Broadcast<int> b(0);
  auto r = b.subscribe();
  b.send(1);
  b.send(2);
  auto lag = r.recv();
  ASSERT_TRUE(std::holds_alternative<Lagged>(lag));
  EXPECT_EQ(std::get<Lagged>(lag).missed, 1u);
  EXPECT_EQ(value_of<int>(r.recv()), 2);
}

// Under concurrent senders, every receiver accounts for every item exactly once: either
// it received it or a lag report counted it.
TEST(Broadcast, ManySendersAndReceiversAccountForEveryItem) {
  constexpr int kSenders = 4, kEach = 5000, kReceivers = 4;
  Broadcast<int> b(64);
  std::vector<Broadcast<int>::Receiver> receivers;
  for (int i = 0; i < kReceivers; ++i) receivers.push_back(b.subscribe());

  std::vector<std::uint64_t> accounted(kReceivers, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kReceivers; ++i) {
    threads.emplace_back([&, i] {
      for (;;) {
        auto item = receivers[i].recv();
        if (std::holds_alternative<Closed>(item)) return;
        accounted[i] += std::holds_alternative<Lagged>(item) ? std::get<Lagged>(item).missed : 1;
      }
    });
  }
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([b, s]() mutable {
      for (int i = 0; i < kEach; ++i) b.send(s * kEach + i);
    });
  }
  for (auto& t : senders) t.join();
  b.close();
  for (auto& t : threads) t.join();
  for (int i = 0; i < kReceivers; ++i) EXPECT_EQ(accounted[i], std::uint64_t{kSenders * kEach});
}

}  // namespace
}  // namespace zelk::runtime

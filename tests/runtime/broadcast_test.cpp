#include "runtime/broadcast.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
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

// An item every subscriber of all items has taken is freed then, not when the ring comes
// round to its slot; a kept-only subscriber does not hold it.
TEST(Broadcast, ItemsEverySubscriberTookAreLetGo) {
  using Item = std::shared_ptr<int>;
  Broadcast<Item> b(64);
  auto first = b.subscribe();
  auto second = b.subscribe();
  auto exits_only = b.subscribe_kept();
  std::vector<std::weak_ptr<int>> sent;
  for (int i = 0; i < 3; ++i) {
    auto item = std::make_shared<int>(i);
    sent.push_back(item);
    b.send(std::move(item));
  }
  std::vector<Broadcast<Item>::Item> batch;
  ASSERT_TRUE(first.recv_many_for(batch, 2, 0s));
  batch.clear();
  for (const auto& item : sent) EXPECT_FALSE(item.expired()) << "the second has taken none";

  EXPECT_EQ(*value_of<Item>(second.recv()), 0);  // the answer's own copy is gone at once
  EXPECT_TRUE(sent[0].expired());
  EXPECT_FALSE(sent[1].expired());
  ASSERT_TRUE(second.recv_many_for(batch, 8, 0s));
  batch.clear();
  EXPECT_TRUE(sent[1].expired());
  EXPECT_FALSE(sent[2].expired()) << "the first has not taken it yet";
  EXPECT_EQ(*value_of<Item>(first.recv()), 2);
  EXPECT_TRUE(sent[2].expired());
}

TEST(Broadcast, SlowSubscriberIsToldHowManyItLostAndResumesHalfARingBehind) {
  Broadcast<int> b(4);
  auto slow = b.subscribe();
  auto fast = b.subscribe();
  for (int i = 0; i < 10; ++i) {
    b.send(i);
    EXPECT_EQ(value_of<int>(fast.recv()), i);
  }
  auto first = slow.recv();
  ASSERT_TRUE(std::holds_alternative<Lagged>(first));
  EXPECT_EQ(std::get<Lagged>(first).missed, 8u);
  // Room was left behind the resume point: the next send does not overrun it at once.
  b.send(10);
  for (int i = 8; i <= 10; ++i) EXPECT_EQ(value_of<int>(slow.recv()), i);

  // Lagging a second time counts only what was lost since.
  for (int i = 11; i < 16; ++i) b.send(i);
  auto again = slow.recv();
  ASSERT_TRUE(std::holds_alternative<Lagged>(again));
  EXPECT_EQ(std::get<Lagged>(again).missed, 3u);
  EXPECT_EQ(value_of<int>(slow.recv()), 14);
}

bool negative(const int& v) {
  return v < 0;
}

// What a receiver that lagged gets: the report counts only what it really lost, and every
// kept item follows it in order, whether still in the ring or already overwritten.
TEST(Broadcast, KeptItemsSurviveALag) {
  struct Case {
    const char* name;
    std::vector<int> sent;  // into a ring of 4
    std::uint64_t missed;
    std::vector<int> then;
  };
  const Case cases[] = {
      {"kept items overwritten", {0, 1, -1, 2, 3, 4, 5, 6, 7, -2, 8, 9}, 8, {-1, -2, 8, 9}},
      {"first item kept", {-1, 0, 1, 2, 3, 4, 5}, 4, {-1, 4, 5}},
      {"kept after the resume point", {0, 1, 2, 3, 4, -1, 5}, 5, {-1, 5}},
      {"nothing but kept items lost", {-1, -2, -3, 0, 1}, 0, {-1, -2, -3, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Broadcast<int> b(4, &negative);
    auto r = b.subscribe();
    for (int v : c.sent) b.send(v);
    b.close();
    std::vector<int> got;
    std::uint64_t missed = 0;
    for (;;) {
      auto item = r.recv();
      if (std::holds_alternative<Closed>(item)) break;
      if (auto* lag = std::get_if<Lagged>(&item)) {
        EXPECT_TRUE(got.empty()) << "one report, before the items";
        missed += lag->missed;
      } else {
        got.push_back(std::get<int>(item));
      }
    }
    EXPECT_EQ(missed, c.missed);
    EXPECT_EQ(got, c.then);
  }
}

// The wait of a receiver that lets items gather: only a kept item or the close ends it.
TEST(Broadcast, WaitForKeptEndsOnAKeptItemOrTheCloseOnly) {
  Broadcast<int> b(4, &negative);
  auto r = b.subscribe();
  for (int i = 0; i < 6; ++i) b.send(i);  // more than the ring holds: a lag is no kept item
  EXPECT_FALSE(r.wait_for_kept(0ms));
  std::thread sender([&] {
    b.send(6);
    b.send(-1);
  });
  EXPECT_TRUE(r.wait_for_kept(30s));
  sender.join();
  EXPECT_TRUE(r.wait_for_kept(0ms)) << "the wait takes nothing";
  // Once taken, the kept item no longer ends a wait.
  while (auto item = r.try_recv()) {
  }
  EXPECT_FALSE(r.wait_for_kept(0ms));
  std::thread closer([&] { b.close(); });
  EXPECT_TRUE(r.wait_for_kept(30s));
  closer.join();
}

TEST(Broadcast, KeptOnlySubscriberSeesEveryKeptItemAndNeverLags) {
  Broadcast<int> b(2, &negative);
  auto kept = b.subscribe_kept();
  EXPECT_FALSE(kept.try_recv().has_value());
  for (int i = 0; i < 100; ++i) b.send(i % 10 == 9 ? -i : i);
  b.close();
  std::vector<int> got;
  for (;;) {
    auto item = kept.recv();
    if (std::holds_alternative<Closed>(item)) break;
    ASSERT_EQ(item.index(), 0u) << "a kept-only receiver never lags";
    got.push_back(std::get<int>(item));
  }
  std::vector<int> want;
  for (int i = 9; i < 100; i += 10) want.push_back(-i);
  EXPECT_EQ(got, want);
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
// it received it or a lag report counted it; and it received every kept item, as did the
// kept-only receiver.
TEST(Broadcast, ManySendersAndReceiversAccountForEveryItem) {
  constexpr int kSenders = 4, kEach = 5000, kReceivers = 4;
  Broadcast<int> b(64, [](const int& v) { return v % 97 == 0; });
  std::vector<Broadcast<int>::Receiver> receivers;
  for (int i = 0; i < kReceivers; ++i) receivers.push_back(b.subscribe());
  receivers.push_back(b.subscribe_kept());
  constexpr int kKept = (kSenders * kEach + 96) / 97;

  std::vector<std::uint64_t> accounted(kReceivers + 1, 0), kept(kReceivers + 1, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i <= kReceivers; ++i) {
    threads.emplace_back([&, i] {
      for (;;) {
        auto item = receivers[i].recv();
        if (std::holds_alternative<Closed>(item)) return;
        if (auto* lag = std::get_if<Lagged>(&item)) {
          accounted[i] += lag->missed;
        } else {
          ++accounted[i];
          if (std::get<int>(item) % 97 == 0) ++kept[i];
        }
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
  for (int i = 0; i <= kReceivers; ++i) EXPECT_EQ(kept[i], std::uint64_t{kKept}) << i;
}

}  // namespace
}  // namespace zelk::runtime

/*
 * Exercises one-shot and periodic timers, their cancellation, and what happens to pending ones on
 * destruction. Callbacks run on the scheduler's thread, so the tests pass results back through
 * atomics, promises or a mutex, and wait with a time limit. To show that something did not fire,
 * they wait for a later timer instead of trusting a sleep.
 */
#include "runtime/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "support/wait.h"

namespace zelk::runtime {
namespace {

using namespace std::chrono_literals;
using zelk::testing::wait_until;

TEST(Scheduler, OneShotsFireOnceInDeadlineOrder) {
  Scheduler s;
  std::mutex m;
  std::vector<int> order;
  auto record = [&](int n) {
    return [&, n] {
      std::lock_guard lock(m);
      order.push_back(n);
    };
  };
  // Added as 3, 1, 2, so firing in order of insertion would fail the test.
  s.after(300ms, record(3));
  const TimerId first = s.after(0ms, record(1));
  s.after(150ms, record(2));
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(m);
    return order.size() == 3;
  }));
  std::lock_guard lock(m);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(s.cancel(first));  // already fired
}

TEST(Scheduler, CancelledTimerNeverFires) {
  Scheduler s;
  std::atomic<bool> cancelled_ran{false};
  std::promise<void> later;
  const TimerId id = s.after(10ms, [&] { cancelled_ran = true; });
  EXPECT_TRUE(s.cancel(id));
  EXPECT_FALSE(s.cancel(id));
  // One thread fires in deadline order: once this later timer ran, the cancelled one
  // would have run before it.
  s.after(60ms, [&] { later.set_value(); });
  ASSERT_EQ(later.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(cancelled_ran);
}

TEST(Scheduler, PeriodicTimerRepeatsUntilCancelled) {
  Scheduler s;
  std::atomic<int> ticks{0};
  const TimerId id = s.every(5ms, [&] { ++ticks; });
  ASSERT_TRUE(wait_until([&] { return ticks.load() >= 3; }));
  EXPECT_TRUE(s.cancel(id));
  // Read after cancel returned, so at most the one tick then in flight can still add to it.
  const int at_cancel = ticks.load();
  std::promise<void> later;
  s.after(50ms, [&] { later.set_value(); });
  ASSERT_EQ(later.get_future().wait_for(10s), std::future_status::ready);
  // A tick already running when cancel was called may still finish.
  EXPECT_LE(ticks.load(), at_cancel + 1);
  EXPECT_FALSE(s.cancel(id));
}

TEST(Scheduler, CallbacksMayThrowAndMayUseTheScheduler) {
  Scheduler s;
  // The periodic timer below can only finish the test if the scheduler's thread survives this
  // exception.
  s.after(0ms, [] { throw std::runtime_error("boom"); });
  std::promise<void> done;
  TimerId self = 0;
  std::atomic<bool> self_cancel_answer{true};
  std::promise<TimerId> id_known;
  auto id_future = id_known.get_future().share();
  // The first tick may run before every() has returned and self is assigned, so the callback waits
  // for the id through the future. It is a shared_future so that the callback stays copyable.
  self = s.every(1ms, [&, id_future] {
    // Cancelling itself from inside its own callback must not deadlock.
    self_cancel_answer = s.cancel(id_future.get());
    // Queued once only, because the timer has just cancelled itself; a second set_value on the
    // promise would throw.
    s.after(0ms, [&] { done.set_value(); });
  });
  id_known.set_value(self);
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(self_cancel_answer);
}

TEST(Scheduler, DestructionDropsPendingTimersWithoutRunningThem) {
  std::atomic<bool> ran{false};
  auto s = std::make_unique<Scheduler>();
  s->after(1h, [&] { ran = true; });
  s->every(1h, [&] { ran = true; });
  // Neither timer is due for an hour, so a destructor that waited for them would hang here.
  s.reset();
  EXPECT_FALSE(ran);
}

TEST(Scheduler, SharedSchedulerFires) {
  std::promise<void> fired;
  shared_scheduler().after(1ms, [&] { fired.set_value(); });
  EXPECT_EQ(fired.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace zelk::runtime

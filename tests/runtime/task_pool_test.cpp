#include "runtime/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "support/wait.h"

namespace zelk::runtime {
namespace {

using namespace std::chrono_literals;
using zelk::testing::wait_until;

TEST(TaskPool, LongJobNeverHoldsUpAShortOne) {
  TaskPool pool(1);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> long_started{false}, short_done{false};
  pool.spawn([&, released] {
    long_started = true;
    released.wait();
  });
  ASSERT_TRUE(wait_until([&] { return long_started.load(); }));
  pool.spawn([&] { short_done = true; });
  EXPECT_TRUE(wait_until([&] { return short_done.load(); }));
  release.set_value();
  pool.wait_idle();
}

TEST(TaskPool, GrowsUntilEveryBlockedJobRunsAtOnce) {
  constexpr int kJobs = 16;
  TaskPool pool(2);
  std::atomic<int> started{0};
  std::promise<void> release;
  auto released = release.get_future().share();
  for (int i = 0; i < kJobs; ++i) {
    pool.spawn([&, released] {
      ++started;
      released.wait();
    });
  }
  // Only possible when all sixteen run side by side.
  ASSERT_TRUE(wait_until([&] { return started.load() == kJobs; }));
  EXPECT_GE(pool.thread_count(), std::size_t{kJobs});
  release.set_value();
  pool.wait_idle();
}

TEST(TaskPool, ReusesAnIdleWorker) {
  TaskPool pool;
  std::atomic<int> done{0};
  for (int i = 0; i < 50; ++i) {
    pool.spawn([&] { ++done; });
    pool.wait_idle();
  }
  EXPECT_EQ(done, 50);
  EXPECT_EQ(pool.thread_count(), 1u);
}

TEST(TaskPool, IdleWorkersBeyondTheKeptOnesLeave) {
  TaskPool pool(1, 20ms);
  std::atomic<int> started{0};
  std::promise<void> release;
  auto released = release.get_future().share();
  for (int i = 0; i < 6; ++i) {
    pool.spawn([&, released] {
      ++started;
      released.wait();
    });
  }
  ASSERT_TRUE(wait_until([&] { return started.load() == 6; }));
  release.set_value();
  pool.wait_idle();
  EXPECT_TRUE(wait_until([&] { return pool.thread_count() == 1; }));
  // The pool still works with what is left, and grows again on demand.
  std::atomic<bool> ran{false};
  pool.spawn([&] { ran = true; });
  pool.wait_idle();
  EXPECT_TRUE(ran);
}

TEST(TaskPool, AThrowingJobLeavesThePoolWorking) {
  TaskPool pool(1);
  pool.spawn([] { throw std::runtime_error("boom"); });
  pool.spawn([] { throw 42; });
  pool.wait_idle();
  std::atomic<bool> ran{false};
  pool.spawn([&] { ran = true; });
  pool.wait_idle();
  EXPECT_TRUE(ran);
}

TEST(TaskPool, DestructionRunsEveryQueuedJobFirst) {
  std::atomic<int> done{0};
  {
    TaskPool pool(1);
    for (int i = 0; i < 200; ++i) {
      pool.spawn([&] { ++done; });
    }
  }
  EXPECT_EQ(done, 200);
}

TEST(TaskPool, JobsMaySpawnJobs) {
  TaskPool pool;
  std::atomic<int> done{0};
  pool.spawn([&] {
    for (int i = 0; i < 10; ++i) pool.spawn([&] { ++done; });
  });
  EXPECT_TRUE(wait_until([&] { return done.load() == 10; }));
  pool.wait_idle();
}

TEST(TaskPool, SharedPoolRunsJobs) {
  std::promise<int> result;
  shared_pool().spawn([&] { result.set_value(7); });
  auto f = result.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), 7);
}

}  // namespace
}  // namespace zelk::runtime

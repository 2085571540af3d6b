#include "runtime/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "runtime/allocator.h"
#include "runtime/scheduler.h"
#include "support/wait.h"

namespace zelk::runtime {
namespace {

using namespace std::chrono_literals;
using zelk::testing::wait_until;

// With a thread to spare at once (eager) and with only the watchdog to start one.
TEST(TaskPool, LongJobNeverHoldsUpAShortOne) {
  for (std::size_t eager : {4u, 1u}) {
    SCOPED_TRACE(eager);
    TaskPoolOptions options;
    options.keep_idle = 1;
    options.eager_threads = eager;
    TaskPool pool(options);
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
}

// Past its eager threads the pool lets queued jobs wait for busy workers until they have
// been held up for the grace (here never): a flood of quick jobs must not get a thread each.
TEST(TaskPool, PastItsEagerThreadsJobsWaitForBusyWorkersUntilTheGrace) {
  TaskPoolOptions options;
  options.eager_threads = 2;
  options.grow_after = std::chrono::hours(1);
  TaskPool pool(options);
  std::atomic<int> started{0}, quick_done{0};
  std::promise<void> release;
  auto released = release.get_future().share();
  for (int i = 0; i < 2; ++i) {
    pool.spawn([&, released] {
      ++started;
      released.wait();
    });
  }
  ASSERT_TRUE(wait_until([&] { return started.load() == 2; }));
  for (int i = 0; i < 3; ++i) pool.spawn([&] { ++quick_done; });
  EXPECT_EQ(pool.thread_count(), 2u);
  EXPECT_EQ(quick_done, 0);
  release.set_value();
  pool.wait_idle();
  EXPECT_EQ(quick_done, 3);
  EXPECT_EQ(pool.thread_count(), 2u);
}

// Beyond the eager threads this growth is the watchdog's.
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

// Counts the threads a pool starts and ends, and numbers each, so a job can tell which thread
// runs it (a thread id may be reused once its thread has ended).
struct ThreadLedger {
  std::atomic<int> started{0};
  std::atomic<int> ended{0};
  static inline thread_local int serial = 0;
  std::function<std::thread(std::function<void()>)> starter() {
    return [this](std::function<void()> body) {
      const int n = ++started;
      return std::thread([this, n, body = std::move(body)] {
        serial = n;
        body();
        ++ended;
      });
    };
  }
};

// Runs `count` jobs side by side on `pool`, and waits for them (not for other jobs the pool
// may be running) to end; answers the numbers of the threads that ran them.
std::set<int> run_side_by_side(TaskPool& pool, int count) {
  std::mutex mutex;
  std::set<int> threads;
  std::atomic<int> started{0}, ended{0};
  std::promise<void> release;
  auto released = release.get_future().share();
  for (int i = 0; i < count; ++i) {
    pool.spawn([&, released] {
      {
        std::lock_guard lock(mutex);
        threads.insert(ThreadLedger::serial);
      }
      ++started;
      released.wait();
      ++ended;
    });
  }
  EXPECT_TRUE(wait_until([&] { return started.load() == count; }));
  release.set_value();
  EXPECT_TRUE(wait_until([&] { return ended.load() == count; }));
  return threads;
}

// A pool's options that keep `keep_idle` workers, let the others go after 20 ms idle, and
// count the quiet-spell releases in `quiet_calls`.
TaskPoolOptions counting_releases(std::size_t keep_idle, std::atomic<int>& quiet_calls) {
  TaskPoolOptions options;
  options.keep_idle = keep_idle;
  options.idle_timeout = 20ms;
  options.after_spare_workers_left = [&quiet_calls] { ++quiet_calls; };
  return options;
}

// The last spare worker to leave says so once per burst: the moment freed memory goes back.
TEST(TaskPool, IdleWorkersBeyondTheKeptOnesLeave) {
  std::atomic<int> quiet_calls{0};
  TaskPool pool(counting_releases(1, quiet_calls));
  run_side_by_side(pool, 6);
  EXPECT_TRUE(wait_until([&] { return pool.thread_count() == 1 && quiet_calls.load() == 1; }));
  // The pool still works with what is left, and grows again on demand.
  run_side_by_side(pool, 6);
  EXPECT_TRUE(wait_until([&] { return pool.thread_count() == 1 && quiet_calls.load() == 2; }));
  EXPECT_EQ(quiet_calls.load(), 2);
}

// A job that runs on (an agent turn of minutes, a long command) does not hold back the release
// after a burst beside it: the burst's spares leave and say so, and the long job's worker does
// too once it has finished and idled.
TEST(TaskPool, ALongJobDoesNotHoldBackTheReleaseAfterABurst) {
  std::atomic<int> quiet_calls{0};
  TaskPool pool(counting_releases(1, quiet_calls));
  std::promise<void> finish_long;
  std::atomic<bool> long_started{false};
  pool.spawn([&, finished = finish_long.get_future().share()] {
    long_started = true;
    finished.wait();
  });
  ASSERT_TRUE(wait_until([&] { return long_started.load(); }));

  run_side_by_side(pool, 4);
  EXPECT_TRUE(wait_until([&] { return quiet_calls.load() == 1 && pool.thread_count() == 2; }));

  finish_long.set_value();
  EXPECT_TRUE(wait_until([&] { return quiet_calls.load() == 2 && pool.thread_count() == 1; }));
}

// A burst small enough for the kept workers has no spare to end it: the pool still releases
// once it has gone quiet, once per burst and not again while nothing runs.
TEST(TaskPool, ABurstOfTheKeptWorkersAloneIsReleasedOnceThePoolGoesQuiet) {
  std::atomic<int> quiet_calls{0};
  TaskPool pool(counting_releases(2, quiet_calls));
  run_side_by_side(pool, 2);
  EXPECT_TRUE(wait_until([&] { return quiet_calls.load() == 1; }));
  std::this_thread::sleep_for(200ms);  // ten idle time-outs
  EXPECT_EQ(quiet_calls.load(), 1);
  EXPECT_EQ(pool.thread_count(), 2u);
  run_side_by_side(pool, 1);
  EXPECT_TRUE(wait_until([&] { return quiet_calls.load() == 2; }));
}

// The kept idle workers of a burst are replaced by fresh threads once it is over, and the
// quiet-spell action runs only after every old thread has ended: their allocator caches are
// given back with them.
TEST(TaskPool, KeptWorkersAreReplacedBeforeTheQuietSpellRelease) {
  ThreadLedger ledger;
  std::atomic<int> quiet_calls{0}, ended_at_release{-1};
  TaskPoolOptions options;
  options.keep_idle = 2;
  options.idle_timeout = 20ms;
  options.start_thread = ledger.starter();
  options.after_spare_workers_left = [&] {
    ended_at_release = ledger.ended.load();
    ++quiet_calls;
  };
  {
    TaskPool pool(options);
    const std::set<int> first = run_side_by_side(pool, 4);
    ASSERT_EQ(first.size(), 4u);
    ASSERT_TRUE(wait_until([&] { return quiet_calls.load() == 1; }));
    EXPECT_EQ(ended_at_release.load(), 4);  // two spares left, two kept ones replaced
    EXPECT_EQ(ledger.started.load(), 6);
    EXPECT_EQ(pool.thread_count(), 2u);
    // The next burst starts on the replacements, none of the old threads.
    const std::set<int> second = run_side_by_side(pool, 2);
    for (int n : second) EXPECT_FALSE(first.contains(n)) << n;
    EXPECT_EQ(ledger.started.load(), 6);
  }
  EXPECT_EQ(ledger.started.load(), ledger.ended.load());
}

// While the replacement of the last kept worker hands memory back, a new job is taken at once by
// another worker: the release never holds up a request.
TEST(TaskPool, AJobDuringTheQuietSpellReleaseRunsAtOnce) {
  ThreadLedger ledger;
  std::promise<void> releasing, finish;
  auto finished = finish.get_future().share();
  std::atomic<int> quiet_calls{0};
  TaskPoolOptions options;
  options.keep_idle = 1;
  options.idle_timeout = 20ms;
  options.start_thread = ledger.starter();
  options.after_spare_workers_left = [&, finished] {
    if (quiet_calls++ == 0) {
      releasing.set_value();
      finished.wait();
    }
  };
  {
    TaskPool pool(options);
    run_side_by_side(pool, 3);
    ASSERT_EQ(releasing.get_future().wait_for(10s), std::future_status::ready);
    std::atomic<bool> ran{false};
    pool.spawn([&] { ran = true; });
    EXPECT_TRUE(wait_until([&] { return ran.load(); }));
    finish.set_value();
    pool.wait_idle();
  }
  EXPECT_EQ(ledger.started.load(), ledger.ended.load());
}

// Without an action of its own, a pool going quiet lets go of what idle parts registered to
// give back, then of the allocator's free memory.
TEST(TaskPool, GoingQuietRunsTheRegisteredReleases) {
  // Registered for the life of the process: the count outlives the test.
  auto releases = std::make_shared<std::atomic<int>>(0);
  on_quiet_release([releases] { ++*releases; });
  TaskPoolOptions options;
  options.keep_idle = 0;
  options.idle_timeout = 20ms;
  TaskPool pool(options);
  std::atomic<bool> ran{false};
  pool.spawn([&] { ran = true; });
  EXPECT_TRUE(wait_until([&] { return ran.load() && releases->load() >= 1; }));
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

// Starts real threads until `allowed` reaches zero, then fails as std::thread does when the
// system has no thread to give.
struct ThreadBudget {
  std::mutex mutex;
  int allowed;
  explicit ThreadBudget(int n) : allowed(n) {}
  void set(int n) {
    std::lock_guard lock(mutex);
    allowed = n;
  }
  TaskPoolOptions options(std::size_t max_threads = 64) {
    TaskPoolOptions o;
    o.keep_idle = 1;
    o.max_threads = max_threads;
    o.start_thread = [this](std::function<void()> body) {
      std::lock_guard lock(mutex);
      if (allowed == 0) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      --allowed;
      return std::thread(std::move(body));
    };
    return o;
  }
};

TEST(TaskPool, StopsGrowingAtItsBoundAndQueuesTheRest) {
  constexpr int kJobs = 6;
  TaskPoolOptions options;
  options.keep_idle = 1;
  options.max_threads = 2;
  TaskPool pool(options);
  std::atomic<int> started{0}, done{0};
  std::promise<void> release;
  auto released = release.get_future().share();
  for (int i = 0; i < kJobs; ++i) {
    pool.spawn([&, released] {
      ++started;
      released.wait();
      ++done;
    });
  }
  ASSERT_TRUE(wait_until([&] { return started.load() == 2; }));
  EXPECT_EQ(pool.thread_count(), 2u);
  release.set_value();
  pool.wait_idle();
  EXPECT_EQ(done, kJobs);  // the queued ones ran on the same two threads
  EXPECT_EQ(pool.thread_count(), 2u);
}

TEST(TaskPool, AThreadThatCannotStartLeavesTheJobToABusyWorker) {
  ThreadBudget budget(1);
  TaskPool pool(budget.options());
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> first_started{false}, second_ran{false};
  ASSERT_TRUE(pool.spawn([&, released] {
    first_started = true;
    released.wait();
  }));
  ASSERT_TRUE(wait_until([&] { return first_started.load(); }));
  // No second thread can be had: the job waits for the one worker instead of failing.
  EXPECT_TRUE(pool.spawn([&] { second_ran = true; }));
  EXPECT_EQ(pool.thread_count(), 1u);
  EXPECT_FALSE(second_ran);
  release.set_value();
  pool.wait_idle();
  EXPECT_TRUE(second_ran);
}

TEST(TaskPool, WithNoThreadAtAllAJobIsRefusedAndThePoolRecovers) {
  ThreadBudget budget(0);
  TaskPool pool(budget.options());
  std::atomic<int> ran{0};
  EXPECT_FALSE(pool.spawn([&] { ++ran; }));
  EXPECT_EQ(pool.thread_count(), 0u);
  pool.wait_idle();  // the refused job is not left queued
  budget.set(1);
  EXPECT_TRUE(pool.spawn([&] { ++ran; }));
  pool.wait_idle();
  EXPECT_EQ(ran, 1);
}

TEST(TaskPool, SpawnAllRunsEveryJobOrHandsThemAllBack) {
  ThreadBudget budget(0);
  TaskPool pool(budget.options());
  std::atomic<int> ran{0};
  std::vector<std::function<void()>> jobs(5, [&] { ++ran; });
  EXPECT_FALSE(pool.spawn_all(jobs));
  ASSERT_EQ(jobs.size(), 5u);  // handed back whole, so the caller can answer for them
  for (auto& job : jobs) ASSERT_TRUE(job);
  budget.set(64);
  EXPECT_TRUE(pool.spawn_all(jobs));
  EXPECT_TRUE(jobs.empty());
  pool.wait_idle();
  EXPECT_EQ(ran, 5);
}

TEST(TaskPool, SpawnOnIdleTakesAJobOnlyWhereAnIdleWorkerWillRunItAtOnce) {
  TaskPool pool;
  std::atomic<int> ran{0};
  std::function<void()> job = [&] { ++ran; };
  // A new pool has no idle worker: the job stays with the caller.
  EXPECT_FALSE(pool.spawn_on_idle(job));
  ASSERT_TRUE(job);

  // One idle worker takes one job; while it runs, a second finds none free.
  ASSERT_TRUE(pool.spawn([] {}));
  pool.wait_idle();
  ASSERT_TRUE(wait_until([&] { return pool.thread_count() == 1; }));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> holding = false;
  std::function<void()> hold = [&, released] {
    holding = true;
    released.wait();
  };
  ASSERT_TRUE(pool.spawn_on_idle(hold));
  ASSERT_TRUE(wait_until([&] { return holding.load(); }));
  EXPECT_FALSE(pool.spawn_on_idle(job));
  ASSERT_TRUE(job);
  release.set_value();
  pool.wait_idle();
  EXPECT_TRUE(pool.spawn_on_idle(job));
  pool.wait_idle();
  EXPECT_EQ(ran, 1);
}

TEST(TaskPool, WaitForRoomHoldsAFeederWhileTheQueueIsFull) {
  std::promise<void> feeder_waiting;
  TaskPoolOptions options;
  options.max_threads = 1;
  options.feeder_waits = [&] { feeder_waiting.set_value(); };
  TaskPool pool(options);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> blocker_started{false};
  pool.spawn([&, released] {
    blocker_started = true;
    released.wait();
  });
  ASSERT_TRUE(wait_until([&] { return blocker_started.load(); }));
  for (int i = 0; i < 3; ++i) pool.spawn([] {});
  EXPECT_EQ(pool.wait_for_room(5), 2u);
  std::atomic<bool> waited{false};
  std::thread feeder([&] {
    pool.wait_for_room(3);  // three queued behind the blocked worker: no room until it frees
    waited = true;
  });
  EXPECT_EQ(feeder_waiting.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(waited);
  release.set_value();
  feeder.join();
  EXPECT_TRUE(waited);
  pool.wait_idle();
}

// Jobs leave the queue one at a time here, each only when the test lets the one before it end:
// a feeder woken at the first free place would be handed room for one job.
TEST(TaskPool, AFeederThatHadToWaitGetsRoomForHalfTheLimitAtOnce) {
  std::promise<void> feeder_waiting;
  TaskPoolOptions options;
  options.max_threads = 1;
  options.feeder_waits = [&] { feeder_waiting.set_value(); };
  TaskPool pool(options);
  constexpr int kJobs = 5;  // a blocker, then four queued: the limit
  std::vector<std::promise<void>> gates(kJobs);
  std::atomic<int> started{0};
  for (int i = 0; i < kJobs; ++i) {
    pool.spawn([&, gate = gates[i].get_future().share()] {
      ++started;
      gate.wait();
    });
  }
  ASSERT_TRUE(wait_until([&] { return started.load() == 1; }));
  // Jobs are freed only once the feeder waits: one freed before would leave room at once.
  std::thread releaser([&] {
    EXPECT_EQ(feeder_waiting.get_future().wait_for(10s), std::future_status::ready);
    for (int i = 0; i < 3; ++i) {
      gates[i].set_value();
      EXPECT_TRUE(wait_until([&] { return started.load() == i + 2; }));
    }
  });
  // Four are queued, so this waits; one job is left queued when it returns.
  EXPECT_EQ(pool.wait_for_room(4), 3u);
  releaser.join();
  for (int i = 3; i < kJobs; ++i) gates[i].set_value();
  pool.wait_idle();
}

// With no thread to be had for the replacement, the kept worker stays and the release still runs.
TEST(TaskPool, AKeptWorkerWithoutAReplacementStaysAndReleases) {
  ThreadBudget budget(3);
  TaskPoolOptions options = budget.options();
  options.idle_timeout = 20ms;
  std::atomic<int> quiet_calls{0};
  options.after_spare_workers_left = [&] { ++quiet_calls; };
  TaskPool pool(options);
  run_side_by_side(pool, 3);
  EXPECT_TRUE(wait_until([&] { return quiet_calls.load() == 1 && pool.thread_count() == 1; }));
  std::atomic<bool> ran{false};
  pool.spawn([&] { ran = true; });
  EXPECT_TRUE(wait_until([&] { return ran.load(); }));
}

TEST(TaskPool, SharedPoolRunsJobs) {
  std::promise<int> result;
  shared_pool().spawn([&] { result.set_value(7); });
  auto f = result.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(f.get(), 7);
}

// Built after the scheduler, so destroyed before it at exit: the timer callback that waits for
// it spawns on the shared pool then, while the scheduler's thread still runs.
struct ExitGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool exiting = false;
  bool spawned = false;

  ~ExitGate() {
    std::unique_lock lock(mutex);
    exiting = true;
    changed.notify_all();
    changed.wait_for(lock, 10s, [&] { return spawned; });
  }
  void spawn_on_the_shared_pool_at_exit() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return exiting; });
    shared_pool().spawn([] {});
    spawned = true;
    changed.notify_all();
  }
};

// What a resize's delayed save does: a timer callback is the first to use the shared pool, and
// spawns on it while the host exits.
[[noreturn]] void exit_while_a_timer_spawns_on_the_shared_pool() {
  shared_scheduler();
  static ExitGate gate;
  std::promise<void> pool_built;
  shared_scheduler().after(0ms, [&] {
    shared_pool();
    pool_built.set_value();
    gate.spawn_on_the_shared_pool_at_exit();
  });
  pool_built.get_future().wait();
  std::exit(0);
}

TEST(TaskPool, TheSharedPoolOutlivesTheTimerThreadAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, whose statics are unbuilt
  EXPECT_EXIT(exit_while_a_timer_spawns_on_the_shared_pool(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zelk::runtime

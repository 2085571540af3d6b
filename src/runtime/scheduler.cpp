#include "runtime/scheduler.h"

#include <spdlog/logger.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <queue>
#include <thread>
#include <unordered_map>
#include <vector>

#include "runtime/logging.h"
#include "runtime/task_pool.h"

namespace zelk::runtime {

namespace {
using Clock = std::chrono::steady_clock;
}

struct Scheduler::Impl {
  struct Timer {
    std::shared_ptr<std::function<void()>> fn;
    std::chrono::milliseconds period;  // zero: one-shot
    Clock::time_point due;
  };
  using Entry = std::pair<Clock::time_point, TimerId>;

  TimerId add(std::chrono::milliseconds delay, std::chrono::milliseconds period,
              std::function<void()> fn);
  void loop();

  std::mutex mutex;
  std::condition_variable changed;
  std::unordered_map<TimerId, Timer> timers;
  // Cancelled timers stay in the heap and are skipped when they come up.
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap;
  TimerId next_id = 1;
  bool stopping = false;
  std::thread thread;
};

TimerId Scheduler::Impl::add(std::chrono::milliseconds delay, std::chrono::milliseconds period,
                             std::function<void()> fn) {
  std::lock_guard lock(mutex);
  const TimerId id = next_id++;
  const auto due = Clock::now() + std::max(delay, std::chrono::milliseconds(0));
  timers.emplace(id, Timer{std::make_shared<std::function<void()>>(std::move(fn)), period, due});
  heap.emplace(due, id);
  changed.notify_one();
  return id;
}

void Scheduler::Impl::loop() {
  std::unique_lock lock(mutex);
  while (!stopping) {
    if (heap.empty()) {
      changed.wait(lock);
      continue;
    }
    const auto [due, id] = heap.top();
    auto it = timers.find(id);
    if (it == timers.end() || it->second.due != due) {
      heap.pop();
      continue;
    }
    const auto now = Clock::now();
    if (now < due) {
      changed.wait_until(lock, due);
      continue;
    }
    heap.pop();
    std::shared_ptr<std::function<void()>> fn = it->second.fn;
    if (it->second.period.count() > 0) {
      // Keep the rhythm; after a stall skip the missed ticks instead of firing them in a burst.
      auto next = due + it->second.period;
      if (next <= now) next = now + it->second.period;
      it->second.due = next;
      heap.emplace(next, id);
    } else {
      timers.erase(it);
    }
    lock.unlock();
    try {
      (*fn)();
    } catch (const std::exception& e) {
      logger("zelk_runtime::scheduler")->warn("timer callback failed e={}", e.what());
    } catch (...) {
      logger("zelk_runtime::scheduler")->warn("timer callback failed e=unknown exception");
    }
    fn.reset();
    lock.lock();
  }
}

Scheduler::Scheduler() : impl_(std::make_unique<Impl>()) {
  impl_->thread = std::thread([impl = impl_.get()] { impl->loop(); });
}

Scheduler::~Scheduler() {
  // Callbacks are destroyed outside the lock: their captures may call back into us.
  std::unordered_map<TimerId, Impl::Timer> doomed;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    doomed.swap(impl_->timers);
  }
  impl_->changed.notify_all();
  impl_->thread.join();
}

TimerId Scheduler::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  return impl_->add(delay, std::chrono::milliseconds(0), std::move(fn));
}

TimerId Scheduler::every(std::chrono::milliseconds period, std::function<void()> fn) {
  // A zero period would spin the timer thread.
  period = std::max(period, std::chrono::milliseconds(1));
  return impl_->add(period, period, std::move(fn));
}

bool Scheduler::cancel(TimerId id) {
  decltype(impl_->timers)::node_type doomed;  // destroyed after the lock is released
  std::lock_guard lock(impl_->mutex);
  doomed = impl_->timers.extract(id);
  return !doomed.empty();
}

Scheduler& shared_scheduler() {
  // Logging and the shared pool first, so that both outlive the scheduler when static objects
  // are destroyed at exit: the timer thread stops before the pool its callbacks spawn on,
  // whichever thread first used the pool.
  init_logging();
  shared_pool();
  static Scheduler scheduler;
  return scheduler;
}

}  // namespace zelk::runtime

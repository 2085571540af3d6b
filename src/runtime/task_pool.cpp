#include "runtime/task_pool.h"

#include <spdlog/logger.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "runtime/logging.h"

namespace zelk::runtime {

struct TaskPool::Impl {
  Impl(std::size_t keep, std::chrono::milliseconds timeout)
      : keep_idle(keep), idle_timeout(timeout) {}

  void worker();
  void run(std::function<void()>& job);
  void start_worker();
  std::vector<std::thread> take_finished();

  const std::size_t keep_idle;
  const std::chrono::milliseconds idle_timeout;

  mutable std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable became_idle;
  std::deque<std::function<void()>> queue;
  std::size_t idle = 0;     // workers waiting for a job
  std::size_t running = 0;  // jobs being run
  std::size_t live = 0;     // workers not yet returned
  std::unordered_map<std::thread::id, std::thread> workers;
  std::vector<std::thread> finished;  // workers that left on idle time-out, joined later
  bool stopping = false;
};

void TaskPool::Impl::run(std::function<void()>& job) {
  // A failing job must not take the process or the worker with it; callers that care
  // about the failure catch it inside their job.
  try {
    job();
  } catch (const std::exception& e) {
    logger("zelk_runtime::task_pool")->warn("task failed e={}", e.what());
  } catch (...) {
    logger("zelk_runtime::task_pool")->warn("task failed e=unknown exception");
  }
  job = nullptr;  // destroy captures before the job counts as done
}

void TaskPool::Impl::worker() {
  std::unique_lock lock(mutex);
  for (;;) {
    if (queue.empty()) {
      if (stopping) break;
      ++idle;
      const bool woken =
          work_ready.wait_for(lock, idle_timeout, [&] { return stopping || !queue.empty(); });
      if (!woken && idle > keep_idle) {
        --idle;
        break;
      }
      --idle;
      continue;
    }
    std::function<void()> job = std::move(queue.front());
    queue.pop_front();
    ++running;
    lock.unlock();
    run(job);
    lock.lock();
    --running;
    if (running == 0 && queue.empty()) became_idle.notify_all();
  }
  --live;
  // Hand our own thread object to whoever joins next; during shutdown the destructor
  // already holds it.
  if (auto it = workers.find(std::this_thread::get_id()); it != workers.end()) {
    finished.push_back(std::move(it->second));
    workers.erase(it);
  }
}

void TaskPool::Impl::start_worker() {
  std::thread t([this] { worker(); });
  const auto id = t.get_id();
  workers.emplace(id, std::move(t));
  ++live;
}

std::vector<std::thread> TaskPool::Impl::take_finished() {
  std::vector<std::thread> out;
  out.swap(finished);
  return out;
}

TaskPool::TaskPool(std::size_t keep_idle, std::chrono::milliseconds idle_timeout)
    : impl_(std::make_unique<Impl>(keep_idle, idle_timeout)) {}

TaskPool::~TaskPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    for (auto& [id, t] : impl_->workers) threads.push_back(std::move(t));
    impl_->workers.clear();
    for (auto& t : impl_->finished) threads.push_back(std::move(t));
    impl_->finished.clear();
  }
  impl_->work_ready.notify_all();
  for (auto& t : threads) {
    // Only reachable when a job ends the process (exit() inside a job): that worker never
    // returns, so it cannot be joined.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

void TaskPool::spawn(std::function<void()> job) {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(impl_->mutex);
    done = impl_->take_finished();
    impl_->queue.push_back(std::move(job));
    // Every queued job needs its own waiting worker, or a new one: a long job must never
    // sit in front of a short one.
    if (impl_->queue.size() > impl_->idle && !impl_->stopping) {
      impl_->start_worker();
    } else {
      impl_->work_ready.notify_one();
    }
  }
  for (auto& t : done) t.join();
}

void TaskPool::wait_idle() {
  std::unique_lock lock(impl_->mutex);
  impl_->became_idle.wait(lock, [&] { return impl_->queue.empty() && impl_->running == 0; });
}

std::size_t TaskPool::thread_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->live;
}

TaskPool& shared_pool() {
  // Logging first, so that it outlives the pool when static objects are destroyed at exit.
  init_logging();
  static TaskPool pool;
  return pool;
}

}  // namespace zelk::runtime

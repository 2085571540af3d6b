#include "runtime/task_pool.h"

#include <spdlog/logger.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "runtime/logging.h"

namespace zelk::runtime {

struct TaskPool::Impl {
  explicit Impl(TaskPoolOptions o) : options(std::move(o)) {
    if (!options.start_thread) {
      options.start_thread = [](std::function<void()> body) {
        return std::thread(std::move(body));
      };
    }
    if (options.max_threads == 0) options.max_threads = 1;
  }

  void worker();
  void run(std::function<void()>& job);
  bool start_worker();
  std::vector<std::thread> take_finished();

  TaskPoolOptions options;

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
  bool start_failed = false;  // the last start failed; logged once until one succeeds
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
      const bool woken = work_ready.wait_for(lock, options.idle_timeout,
                                             [&] { return stopping || !queue.empty(); });
      if (!woken && idle > options.keep_idle) {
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

// Called with the lock held. The new worker blocks on the lock until we release it, so
// registering its thread object after the start is safe.
bool TaskPool::Impl::start_worker() {
  std::thread t;
  try {
    t = options.start_thread([this] { worker(); });
  } catch (const std::system_error& e) {
    if (!start_failed) {
      logger("zelk_runtime::task_pool")
          ->warn("could not start a worker thread threads={} e={}", live, e.what());
    }
    start_failed = true;
    return false;
  }
  start_failed = false;
  const auto id = t.get_id();
  workers.emplace(id, std::move(t));
  ++live;
  return true;
}

std::vector<std::thread> TaskPool::Impl::take_finished() {
  std::vector<std::thread> out;
  out.swap(finished);
  return out;
}

namespace {

TaskPoolOptions kept_for(std::size_t keep_idle, std::chrono::milliseconds idle_timeout) {
  TaskPoolOptions options;
  options.keep_idle = keep_idle;
  options.idle_timeout = idle_timeout;
  return options;
}

}  // namespace

TaskPool::TaskPool(std::size_t keep_idle, std::chrono::milliseconds idle_timeout)
    : TaskPool(kept_for(keep_idle, idle_timeout)) {}

TaskPool::TaskPool(TaskPoolOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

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

bool TaskPool::spawn(std::function<void()> job) {
  std::vector<std::thread> done;
  bool accepted = true;
  {
    std::lock_guard lock(impl_->mutex);
    done = impl_->take_finished();
    impl_->queue.push_back(std::move(job));
    // Every queued job gets its own waiting worker, or a new one, up to the bound: a long
    // job must not sit in front of a short one while threads are to be had.
    const bool wants_worker = impl_->queue.size() > impl_->idle && !impl_->stopping &&
                              impl_->live < impl_->options.max_threads;
    if (!wants_worker || !impl_->start_worker()) {
      if (impl_->live == 0) {
        impl_->queue.pop_back();  // no worker would ever take it
        accepted = false;
      } else {
        impl_->work_ready.notify_one();
      }
    }
  }
  for (auto& t : done) t.join();
  return accepted;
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

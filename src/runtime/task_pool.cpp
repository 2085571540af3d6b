#include "runtime/task_pool.h"

#include <spdlog/logger.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "runtime/allocator.h"
#include "runtime/logging.h"

namespace zelk::runtime {
struct TaskPool::Impl {
  explicit Impl(TaskPoolOptions o) : options(std::move(o)) {
    if (!options.start_thread) {
      options.start_thread = [](std::function<void()> body) {
        return std::thread(std::move(body));
      };
    }
    if (!options.after_spare_workers_left) options.after_spare_workers_left = release_free_memory;
    if (options.max_threads == 0) options.max_threads = 1;
    if (options.eager_threads == 0) options.eager_threads = 1;
  }

  void worker(std::uint64_t born, bool releases);
  void run(std::function<void()>& job);
  bool start_worker(bool releases = false);
  void begin_quiet_release(std::size_t renewals);
  bool quiet_since_last_release() const;
  void release_after_renewal(std::unique_lock<std::mutex>& lock);
  bool watch_for_stalls();
  // How many idle workers a spawn wakes once it has let go of the lock.
  struct Wake {
    std::size_t count = 0;
    bool all = false;
  };
  bool find_workers(std::size_t added, Wake& wake);
  void wake_workers(Wake wake);
  void watchdog_loop();
  bool wants_worker() const {
    return queue.size() > idle + starting && !stopping && live < options.max_threads;
  }
  std::vector<std::thread> take_finished();

  TaskPoolOptions options;

  mutable std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable became_idle;
  std::condition_variable has_room;
  std::size_t room_limit = 0;  // a feeder waits until the queue is shorter than this; 0: none
  std::deque<std::function<void()>> queue;
  std::size_t idle = 0;      // workers waiting for a job
  std::size_t starting = 0;  // workers started that have not yet looked at the queue
  std::size_t running = 0;   // jobs being run
  std::size_t live = 0;      // workers not yet returned
  std::unordered_map<std::thread::id, std::thread> workers;
  std::vector<std::thread> finished;  // workers that left on idle time-out, joined later
  bool stopping = false;
  bool start_failed = false;       // the last start failed; logged once until one succeeds
  std::uint64_t jobs_started = 0;  // the watchdog's sign that the workers make progress
  std::chrono::steady_clock::time_point last_job_started;
  std::uint64_t jobs_at_release = 0;  // jobs_started when the last quiet-spell release began
  std::condition_variable stalled;    // wakes the watchdog
  std::thread watchdog;               // started the first time a job finds no worker
  bool watchdog_resting = false;      // waiting for a job without a worker, not timing one
  // After a quiet spell the kept idle workers are replaced by fresh threads: what a thread's
  // allocator cache holds goes back only when the thread ends. Workers born before
  // `generation` that find no job start their replacement, then leave.
  std::uint64_t generation = 0;
  std::size_t renewals_left = 0;  // idle workers of an older generation still to be replaced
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

// `born`: the generation the worker belongs to. `releases`: it replaces the last of the old
// workers and hands freed memory back once they are gone and no job waits.
void TaskPool::Impl::worker(std::uint64_t born, bool releases) {
  std::unique_lock lock(mutex);
  --starting;
  bool last_spare = false;  // leaving after a quiet spell as the last worker beyond keep_idle
  const auto renewing = [&] { return renewals_left > 0 && born < generation; };
  for (;;) {
    if (queue.empty()) {
      if (stopping) break;
      if (releases) {
        releases = false;
        release_after_renewal(lock);
        continue;
      }
      if (renewing()) {
        // The replacement counts as starting, so a job queued meanwhile waits for no new
        // thread: it is taken as soon as the replacement looks at the queue.
        --renewals_left;
        if (start_worker(renewals_left == 0)) break;
        // No thread to be had: this one stays, and releases in its replacement's place.
        born = generation;
        releases = renewals_left == 0;
        continue;
      }
      ++idle;
      const bool woken = work_ready.wait_for(
          lock, options.idle_timeout, [&] { return stopping || !queue.empty() || renewing(); });
      if (!woken && idle > options.keep_idle) {
        --idle;
        // The burst is over once its last spare goes, whether or not a long job (an agent
        // turn of minutes) still runs beside it: that job must not hold back the release.
        last_spare = idle == options.keep_idle;
        break;
      }
      --idle;
      // A burst the kept workers served alone, or the tail of one after its spares left,
      // has no spare to end it: the first kept worker to find the pool quiet releases for it,
      // this worker's own replacement included.
      if (!woken && quiet_since_last_release()) begin_quiet_release(idle + 1);
      continue;
    }
    std::function<void()> job = std::move(queue.front());
    queue.pop_front();
    ++running;
    ++jobs_started;
    last_job_started = std::chrono::steady_clock::now();
    if (queue.size() < room_limit) has_room.notify_all();
    lock.unlock();
    run(job);
    lock.lock();
    --running;
    if (running == 0 && queue.empty()) became_idle.notify_all();
  }
  --live;
  if (last_spare) {
    if (idle > 0 && !stopping) {
      begin_quiet_release(idle);
    } else {
      jobs_at_release = jobs_started;
      // Before handing our thread on, so a spawn that joins finished workers never waits on it.
      lock.unlock();
      options.after_spare_workers_left();
      lock.lock();
    }
  }
  // Hand our own thread object to whoever joins next; during shutdown the destructor
  // already holds it.
  if (auto it = workers.find(std::this_thread::get_id()); it != workers.end()) {
    finished.push_back(std::move(it->second));
    workers.erase(it);
  }
}

// Called with the lock held: `renewals` idle workers of now are to be replaced. The last one
// to go leaves the release of freed memory to its replacement.
void TaskPool::Impl::begin_quiet_release(std::size_t renewals) {
  jobs_at_release = jobs_started;
  ++generation;
  renewals_left = renewals;
  work_ready.notify_all();
}

// Called with the lock held: jobs ran since the last release, and none started for a whole
// idle time-out since.
bool TaskPool::Impl::quiet_since_last_release() const {
  return jobs_started != jobs_at_release && !stopping &&
         std::chrono::steady_clock::now() - last_job_started >= options.idle_timeout;
}

// Called with the lock held, on the replacement of the last old worker: joins the workers that
// left, so their allocator caches are back in the arenas, then runs the quiet-spell action.
void TaskPool::Impl::release_after_renewal(std::unique_lock<std::mutex>& lock) {
  std::vector<std::thread> done = take_finished();
  lock.unlock();
  for (auto& t : done) t.join();
  options.after_spare_workers_left();
  lock.lock();
}

// Called with the lock held. The new worker blocks on the lock until we release it, so
// registering its thread object after the start is safe.
bool TaskPool::Impl::start_worker(bool releases) {
  std::thread t;
  try {
    t = options.start_thread([this, born = generation, releases] { worker(born, releases); });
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
  ++starting;
  return true;
}

// Called with the lock held. Answers false when the watchdog cannot be started; the caller
// then starts a worker itself rather than leave the job waiting on nothing.
bool TaskPool::Impl::watch_for_stalls() {
  if (!watchdog.joinable()) {
    try {
      watchdog = std::thread([this] { watchdog_loop(); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  if (watchdog_resting) stalled.notify_one();
  return true;
}

// Starts workers for queued jobs once no job has started for a whole `grow_after`: every
// worker is then held by a long job. Under a flood of quick jobs jobs keep starting and the
// pool keeps its size.
void TaskPool::Impl::watchdog_loop() {
  std::unique_lock lock(mutex);
  while (!stopping) {
    if (!wants_worker()) {
      watchdog_resting = true;
      stalled.wait(lock);
      watchdog_resting = false;
      continue;
    }
    const std::uint64_t seen = jobs_started;
    stalled.wait_for(lock, options.grow_after, [&] { return stopping; });
    if (stopping || jobs_started != seen) continue;
    // A few at a time: a machine too loaded to run any job for a moment must not get a
    // thread per queued job.
    for (std::size_t n = 0; n < options.eager_threads && wants_worker(); ++n) {
      if (!start_worker()) break;
    }
  }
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
  std::thread watchdog;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    watchdog = std::move(impl_->watchdog);
    for (auto& [id, t] : impl_->workers) threads.push_back(std::move(t));
    impl_->workers.clear();
    for (auto& t : impl_->finished) threads.push_back(std::move(t));
    impl_->finished.clear();
  }
  impl_->work_ready.notify_all();
  impl_->stalled.notify_all();
  if (watchdog.joinable()) watchdog.join();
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

// Called with the lock held once `added` jobs were queued. A job no idle worker will take
// gets a new one at once while the pool is small, and otherwise once the watchdog finds
// every worker held up. Answers false when there is no worker at all and none can be
// started: nothing would ever run the jobs, and the caller takes them back. The idle workers
// to wake are left in `wake` for after the lock is let go: woken under it, a worker would
// only wait again for the lock.
bool TaskPool::Impl::find_workers(std::size_t added, Wake& wake) {
  // Each idle worker takes one job; a worker woken for nothing goes back to sleep.
  wake.count = std::min(added, idle);
  wake.all = wake.count == idle;
  bool failed = false;
  while (wants_worker() && live < options.eager_threads && !failed) failed = !start_worker();
  // A failed start is tried again by the watchdog while the jobs wait.
  if (wants_worker() && live > 0 && !watch_for_stalls()) start_worker();
  return live > 0;
}

void TaskPool::Impl::wake_workers(Wake wake) {
  if (wake.all) {
    work_ready.notify_all();
  } else {
    for (std::size_t i = 0; i < wake.count; ++i) work_ready.notify_one();
  }
}

bool TaskPool::spawn(std::function<void()> job) {
  std::vector<std::thread> done;
  bool accepted = true;
  Impl::Wake wake;
  {
    std::lock_guard lock(impl_->mutex);
    done = impl_->take_finished();
    impl_->queue.push_back(std::move(job));
    accepted = impl_->find_workers(1, wake);
    if (!accepted) impl_->queue.pop_back();
  }
  if (accepted) impl_->wake_workers(wake);
  for (auto& t : done) t.join();
  return accepted;
}

bool TaskPool::spawn_on_idle(std::function<void()>& job) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping || impl_->idle <= impl_->queue.size()) return false;
    impl_->queue.push_back(std::move(job));
  }
  impl_->work_ready.notify_one();
  return true;
}

bool TaskPool::spawn_all(std::vector<std::function<void()>>& jobs) {
  if (jobs.empty()) return true;
  std::vector<std::thread> done;
  bool accepted = true;
  Impl::Wake wake;
  {
    std::lock_guard lock(impl_->mutex);
    done = impl_->take_finished();
    auto& queue = impl_->queue;
    // All or none, also when the queue cannot grow: the caller answers for what it keeps.
    auto take_back = [&](std::size_t queued) {
      const auto first = queue.end() - static_cast<std::ptrdiff_t>(queued);
      std::move(first, queue.end(), jobs.begin());
      queue.erase(first, queue.end());
    };
    std::size_t queued = 0;
    try {
      for (; queued < jobs.size(); ++queued) queue.push_back(std::move(jobs[queued]));
    } catch (...) {
      take_back(queued);
      throw;
    }
    accepted = impl_->find_workers(jobs.size(), wake);
    if (accepted) {
      jobs.clear();
    } else {
      take_back(jobs.size());
    }
  }
  if (accepted) impl_->wake_workers(wake);
  for (auto& t : done) t.join();
  return accepted;
}

std::size_t TaskPool::wait_for_room(std::size_t limit) {
  if (limit == 0) limit = 1;
  std::unique_lock lock(impl_->mutex);
  if (impl_->queue.size() >= limit) {
    // A feeder woken for every job taken would hand over one job per wake-up: it waits until
    // the queue is down to half, then hands over the other half at once.
    const std::size_t resume = std::max<std::size_t>(limit / 2, 1);
    impl_->room_limit = resume;
    if (impl_->options.feeder_waits) impl_->options.feeder_waits();
    impl_->has_room.wait(lock, [&] { return impl_->queue.size() < resume; });
    impl_->room_limit = 0;
  }
  return limit - impl_->queue.size();
}

void TaskPool::wait_idle() {
  std::unique_lock lock(impl_->mutex);
  impl_->became_idle.wait(lock, [&] { return impl_->queue.empty() && impl_->running == 0; });
}

std::size_t TaskPool::thread_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->live;
}

std::chrono::milliseconds TaskPool::idle_timeout() const {
  return impl_->options.idle_timeout;
}

TaskPool& shared_pool() {
  // Logging first, so that it outlives the pool when static objects are destroyed at exit.
  init_logging();
  static TaskPool pool;
  return pool;
}

TaskPool& prompt_pool() {
  init_logging();
  static TaskPool pool([] {
    TaskPoolOptions options;
    options.keep_idle = 1;
    options.max_threads = 32;
    return options;
  }());
  return pool;
}

}  // namespace zelk::runtime

#pragma once
// The host's task pool: runs jobs on worker threads, starting a new thread whenever every
// worker is busy and reusing idle ones, so a long job never holds up another. The number of
// threads is bounded: once the bound is reached, or no thread can be started, a job waits in
// the queue for the next free worker.
//
// Up to `eager_threads` workers start the moment a job finds none idle. Past that, a worker
// counts as busy only once no queued job has started for `grow_after`: a flood of quick jobs
// is served by the workers already running (a thread per queued job would leave hundreds of
// threads fighting over two locks), while jobs stuck behind blocked workers get new threads
// within that time.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace zelk::runtime {

struct TaskPoolOptions {
  std::size_t keep_idle = 4;  // idle workers beyond this many exit after `idle_timeout`
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(10);
  std::size_t max_threads = 256;
  std::size_t eager_threads = 4;
  std::chrono::microseconds grow_after = std::chrono::milliseconds(1);
  // Starts one worker thread; throws std::system_error as std::thread does when the system
  // has none to give. Tests replace it to run out of threads on demand.
  std::function<std::thread(std::function<void()>)> start_thread;
  // Runs outside the pool's lock once the last spare worker has left after a quiet spell: the
  // moment a burst of load is over, even with a long job still running. The kept idle workers
  // are first replaced by fresh threads (what a thread's allocator cache holds goes back only
  // when the thread ends), and this runs on the last replacement once the old threads have
  // ended and no job waits. Empty: the default, which gives freed memory back to the system
  // (`release_free_memory`).
  std::function<void()> after_spare_workers_left;
  // Runs under the pool's lock as wait_for_room starts to wait, so it must not call into the
  // pool. Tests set it to free jobs only once the feeder waits.
  std::function<void()> feeder_waits;
};

class TaskPool {
 public:
  explicit TaskPool(std::size_t keep_idle = 4,
                    std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
  explicit TaskPool(TaskPoolOptions options);
  ~TaskPool();  // waits for running jobs, then joins every worker
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `job`. Answers false, dropping the job, only when the pool has no worker at all
  // and cannot start one: nothing would ever run it.
  bool spawn(std::function<void()> job);

  // Queues every job of `jobs` under one lock, as spawn would one by one, and empties it.
  // Answers false when the pool has no worker and cannot start one; the jobs are then left
  // in `jobs`, their captures intact, so the caller can answer for them.
  bool spawn_all(std::vector<std::function<void()>>& jobs);

  // Queues `job` only when an idle worker will take it at once (more workers wait than jobs
  // do), and answers true; otherwise answers false and `job` stays with the caller.
  bool spawn_on_idle(std::function<void()>& job);

  // Answers how many more jobs fit under `limit` queued ones. When `limit` or more wait, it
  // first blocks until fewer than half of `limit` do. For a feeder that should hold back its
  // own input rather than queue without end.
  std::size_t wait_for_room(std::size_t limit);

  // Blocks until no job is queued or running.
  void wait_idle();

  std::size_t thread_count() const;

  // How long an idle worker beyond the kept ones waits for a job before it leaves.
  std::chrono::milliseconds idle_timeout() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide pool for request tasks and short background jobs. At exit it is destroyed
// after the shared scheduler, whose timer callbacks spawn on it.
TaskPool& shared_pool();

// The pool of commands that never wait long (a kill, say), apart from the shared one so that
// jobs blocked there cannot hold them up. Small: its jobs end soon.
TaskPool& prompt_pool();

}  // namespace zelk::runtime

#pragma once
// The host's task pool: runs jobs on worker threads, starting a new thread whenever every
// worker is busy and reusing idle ones, so a long job never holds up another. The number of
// threads is bounded: once the bound is reached, or no thread can be started, a job waits in
// the queue for the next free worker.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

namespace zelk::runtime {

struct TaskPoolOptions {
  std::size_t keep_idle = 4;  // idle workers beyond this many exit after `idle_timeout`
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(10);
  std::size_t max_threads = 256;
  // Starts one worker thread; throws std::system_error as std::thread does when the system
  // has none to give. Tests replace it to run out of threads on demand.
  std::function<std::thread(std::function<void()>)> start_thread;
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

  // Blocks until no job is queued or running.
  void wait_idle();

  std::size_t thread_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide pool for request tasks and short background jobs.
TaskPool& shared_pool();

}  // namespace zelk::runtime

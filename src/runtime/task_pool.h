#pragma once
// The host's task pool: runs jobs on worker threads, starting a new thread whenever every
// worker is busy and reusing idle ones, so a long job never holds up another.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace zelk::runtime {

class TaskPool {
 public:
  // Idle workers beyond `keep_idle` exit after `idle_timeout`.
  explicit TaskPool(std::size_t keep_idle = 4,
                    std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
  ~TaskPool();  // waits for running jobs, then joins every worker
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void spawn(std::function<void()> job);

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

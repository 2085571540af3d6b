#pragma once
// Delayed and periodic work on one timer thread. Callbacks run on that thread and must
// be short: hand longer work to the task pool.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace zelk::runtime {

using TimerId = std::uint64_t;

class Scheduler {
 public:
  Scheduler();
  ~Scheduler();  // cancels what is pending and joins the timer thread
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  TimerId after(std::chrono::milliseconds delay, std::function<void()> fn);
  TimerId every(std::chrono::milliseconds period, std::function<void()> fn);
  // Answers false when the timer already fired (one-shot) or was cancelled.
  bool cancel(TimerId id);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide scheduler. It stops before the shared pool at exit.
Scheduler& shared_scheduler();

}  // namespace zelk::runtime

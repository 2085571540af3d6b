/*
 * Runs each job of a wave on its own thread and waits for all of them under one shared deadline.
 * Results travel through one slot per job, guarded by a mutex together with the count of
 * unfinished jobs. Jobs with an empty slot at the deadline are cancelled, all threads are joined,
 * and only then is the result list built.
 */
#include "agent/wave_children.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

namespace zelk::agent {
namespace {

// A child that threw still answers, as a failed job.
nlohmann::json run_child_guarded(const WaveChildRunner& run, const orchestration::PoolJob& job,
                                 const runtime::CancellationToken& stop) {
  try {
    return run(job, stop);
  } catch (const std::exception& e) {
    return {{"job_id", job.job_id}, {"label", job.label}, {"success", false},
            {"output", ""},         {"duration_ms", 0},   {"error", e.what()}};
  }
}

}  // namespace

// The figures are constants matching kOrchestrationJobTimeout (1800 s * 1000 = 1800000 ms);
// another deadline passed to run_wave_children does not change them.
nlohmann::json orchestration_job_timeout_outcome(const orchestration::PoolJob& job) {
  return {{"duration_ms", 1800000},
          {"error", "subagent timed out after 1800s"},
          {"job_id", job.job_id},
          {"label", job.label},
          {"output", ""},
          {"run_id", job.run_id},
          {"success", false}};
}

std::vector<nlohmann::json> run_wave_children(const std::vector<orchestration::PoolJob>& jobs,
                                              const WaveChildRunner& run,
                                              std::chrono::nanoseconds deadline) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<nlohmann::json>> slots(jobs.size());
  std::size_t unfinished = jobs.size();
  std::vector<runtime::CancellationToken> stops(jobs.size());

  const auto until = std::chrono::steady_clock::now() + deadline;
  std::vector<std::thread> children;
  children.reserve(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    children.emplace_back([&, i] {
      // The child runs before the lock is taken; holding the mutex here would make the children
      // run one after another.
      nlohmann::json result = run_child_guarded(run, jobs[i], stops[i]);
      std::lock_guard lock(mutex);
      slots[i] = std::move(result);
      --unfinished;
      changed.notify_all();
    });
  }

  std::vector<bool> timed_out(jobs.size(), false);
  {
    std::unique_lock lock(mutex);
    changed.wait_until(lock, until, [&] { return unfinished == 0; });
    // Decided once, under the lock. A child that finishes between this point and its cancel still
    // counts as timed out, and its late result is dropped.
    for (std::size_t i = 0; i < jobs.size(); ++i) timed_out[i] = !slots[i].has_value();
  }
  // Cancelled outside the lock: a cancel ends the child's model request and kills its tool
  // processes on this thread.
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (timed_out[i]) stops[i].cancel();
  }
  // The threads hold references to this function's locals, so none may outlive it. After the joins
  // the slots can be read without the mutex.
  for (auto& child : children) child.join();

  std::vector<nlohmann::json> results;
  results.reserve(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    results.push_back(timed_out[i] ? orchestration_job_timeout_outcome(jobs[i])
                                   : std::move(*slots[i]));
  }
  return results;
}

}  // namespace zelk::agent

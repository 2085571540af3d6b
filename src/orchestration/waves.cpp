/*
 * Computes a run's ready jobs, cuts them to the clamped size and builds a pool job from each,
 * leaving the run itself unchanged, so a repeat call before it changes picks the same jobs.
 */
#include "orchestration/waves.h"

#include <algorithm>

#include "orchestration/job_prompt.h"
#include "orchestration/run_store.h"
#include "text/uuid.h"

namespace zelk::orchestration {

PoolJob make_pool_job(const OrchRun& run, const OrchJobSpec& job) {
  std::string dashless;
  for (char c : run.id) {
    if (c != '-') dashless += c;
  }
  PoolJob pool;
  pool.job_id = job.id;
  pool.label = job.label;
  pool.phase = job.phase;
  pool.subagent = job.subagent;
  // A shorter id is used whole: "ab-12" gives "orch-ab12-" and the UUID, which keeps repeated
  // attempts at one job apart.
  pool.conversation_id =
      "orch-" + dashless.substr(0, 8) + "-" + text::Uuid::new_v4().to_string();
  pool.prompt = build_orchestration_job_prompt(run, job);
  pool.run_id = run.id;
  return pool;
}

// Nothing is clamped here: a concurrency of 0 gives an empty wave.
std::vector<PoolJob> collect_wave_pool_jobs(const OrchRun& run,
                                            const std::vector<const OrchJobSpec*>& ready,
                                            std::uint32_t concurrency) {
  std::vector<PoolJob> wave;
  for (std::size_t i = 0; i < ready.size() && i < concurrency; ++i) {
    wave.push_back(make_pool_job(run, *ready[i]));
  }
  return wave;
}

std::vector<PoolJob> select_wave_jobs(const OrchRun& run, std::uint32_t wanted) {
  return collect_wave_pool_jobs(run, compute_ready_jobs(run), std::clamp<std::uint32_t>(wanted, 1, 8));
}

}  // namespace zelk::orchestration

#pragma once
// The next wave of a run: its ready jobs, at most the wanted size, each with a conversation
// of its own and its child prompt.
#include <cstdint>
#include <string>
#include <vector>

#include "orchestration/run_record.h"

namespace zelk::orchestration {

// One job of a wave (or an ad-hoc subagent, whose `run_id` is empty).
struct PoolJob {
  std::string job_id;
  std::string label;
  std::string phase;
  std::string subagent;
  std::string conversation_id;
  std::string prompt;
  std::string run_id;
};

// At most `wanted` (0 counts as 1, above 8 as 8) of the run's ready jobs, in job order.
std::vector<PoolJob> select_wave_jobs(const OrchRun& run, std::uint32_t wanted);
// One pool job for each of the first `concurrency` ready jobs.
std::vector<PoolJob> collect_wave_pool_jobs(const OrchRun& run,
                                            const std::vector<const OrchJobSpec*>& ready,
                                            std::uint32_t concurrency);
// "orch-" + the run id's first 8 characters without dashes + "-" + a new UUID.
PoolJob make_pool_job(const OrchRun& run, const OrchJobSpec& job);

}  // namespace zelk::orchestration

#pragma once
// The child turns of one orchestration wave, all at once, each under a deadline. A child
// still running at its deadline is cancelled, and its time-out is recorded only once it
// has stopped, so nothing of it runs on after its job was settled.
#include <chrono>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "orchestration/waves.h"
#include "runtime/cancellation.h"

namespace zelk::agent {

inline constexpr std::chrono::seconds kOrchestrationJobTimeout{1800};

using WaveChildRunner = std::function<nlohmann::json(const orchestration::PoolJob& job,
                                                     const runtime::CancellationToken& stop)>;

// The job results in the order of `jobs`, whichever ends first.
std::vector<nlohmann::json> run_wave_children(const std::vector<orchestration::PoolJob>& jobs,
                                              const WaveChildRunner& run,
                                              std::chrono::nanoseconds deadline);

// What a child that met its deadline answers: failed, 1800000 ms, "subagent timed out
// after 1800s".
nlohmann::json orchestration_job_timeout_outcome(const orchestration::PoolJob& job);

}  // namespace zelk::agent

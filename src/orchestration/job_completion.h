#pragma once
// Recording a job's result in its run: one result per job, the budget counted, the next
// phase chosen and, with the last result, the run's final status and report. A run that can
// no longer reach its last result ends too.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "orchestration/run_record.h"

namespace zelk::orchestration {

struct JobOutcome {
  bool success = true;
  std::string output;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> error;
  std::optional<VerifyOutcome> verify;
};

// Fails with "job not found: <id>" or "job already completed" and leaves the run unchanged.
std::expected<void, std::string> record_orchestration_job_result(OrchRun& run,
                                                                 const std::string& job_id,
                                                                 JobOutcome outcome);

// Ends an active run that can never go on: nothing is ready or in flight, yet jobs lack a
// result (a pack without jobs, dependencies in a cycle or on labels no job has). The run
// becomes failed with a summary that says why; answers whether it did.
bool fail_stuck_run(OrchRun& run);

}  // namespace zelk::orchestration

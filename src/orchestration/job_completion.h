#pragma once
// Recording a job's result in its run: one result per job, the budget counted, the next
// phase chosen and, with the last result, the run's final status and report.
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

}  // namespace zelk::orchestration

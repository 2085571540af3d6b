/*
 * Moves a run forward each time a job ends. Recording a result frees the job's in-flight place,
 * counts it against the budget and then picks one of three ways on: more jobs are ready, all
 * results are in, or the run may be stuck. fail_stuck_run makes that last decision and can also be
 * called by itself, as it checks the run's state first.
 */
#include "orchestration/job_completion.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "orchestration/reports.h"
#include "orchestration/run_store.h"
#include "text/join.h"

namespace zelk::orchestration {

// Both checks come before the first change, which is what leaves the run untouched on an error.
std::expected<void, std::string> record_orchestration_job_result(OrchRun& run,
                                                                 const std::string& job_id,
                                                                 JobOutcome outcome) {
  const auto job = std::find_if(run.jobs.begin(), run.jobs.end(),
                                [&](const OrchJobSpec& j) { return j.id == job_id; });
  if (job == run.jobs.end()) return std::unexpected("job not found: " + job_id);
  const bool recorded = std::any_of(run.results.begin(), run.results.end(),
                                    [&](const OrchJobResult& r) { return r.job_id == job_id; });
  if (recorded) return std::unexpected(std::string("job already completed"));

  // Must come before the readiness and stuck checks: fail_stuck_run does nothing while an id is
  // still listed as in flight.
  std::erase(run.in_flight_job_ids, job_id);
  run.results.push_back({job_id, job->phase, job->label, outcome.success, std::move(outcome.output),
                         outcome.duration_ms, std::move(outcome.error), std::move(outcome.verify),
                         now_rfc3339()});
  // Stops at the largest value instead of wrapping to 0, which would make a spent budget look
  // unused.
  if (run.budget_spent < std::numeric_limits<std::uint32_t>::max()) ++run.budget_spent;

  const auto ready = compute_ready_jobs(run);
  if (!ready.empty()) {
    run.current_phase = ready.front()->phase;
  } else if (run.results.size() >= run.jobs.size()) {
    // With the last result in, one failed job is enough to make the whole run Failed; the other
    // jobs have still run.
    run.current_phase = run.phases.empty() ? "Done" : run.phases.back();
    const bool any_failed = std::any_of(run.results.begin(), run.results.end(),
                                        [](const OrchJobResult& r) { return !r.success; });
    run.status = any_failed ? OrchStatus::Failed : OrchStatus::Completed;
    // Rendered after the status is set, so the report is built from the settled run.
    run.summary = render_orchestration_run_markdown(run);
  } else {
    // Changes nothing while other jobs are in flight; their results will bring the run back here.
    fail_stuck_run(run);
  }
  run.updated_at = now_rfc3339();
  return {};
}

bool fail_stuck_run(OrchRun& run) {
  if (run.status != OrchStatus::Running && run.status != OrchStatus::Pending) return false;
  if (!run.in_flight_job_ids.empty() || !compute_ready_jobs(run).empty()) return false;
  std::vector<std::string> waiting;
  for (const auto& job : run.jobs) {
    const bool finished = std::any_of(run.results.begin(), run.results.end(), [&](const auto& r) {
      // Dependencies name labels, so a result under the same label also counts as finished.
      return r.job_id == job.id || r.label == job.label;
    });
    if (!finished) waiting.push_back(job.label);
  }
  std::string why;
  if (run.jobs.empty()) {
    why = "the workflow has no jobs";
  } else if (!waiting.empty()) {
    why = "these jobs wait on jobs that never finish: " + text::join(waiting, ", ");
  } else {
    return false;  // every job has its result: the last recording settled the run
  }
  run.status = OrchStatus::Failed;
  run.summary = "No job can run: " + why + ".\n\n" + render_orchestration_run_markdown(run);
  run.updated_at = now_rfc3339();
  return true;
}

}  // namespace zelk::orchestration

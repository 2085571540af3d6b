/*
 * Builders for small orchestration runs: jobs are made first, put into a run, and given results
 * copied from them. Fixed timestamps and limits let tests compare whole texts.
 */
#pragma once
// Small runs for the orchestration tests: jobs named by label, results by hand.
#include <string>
#include <vector>

#include "orchestration/run_record.h"

namespace zelk::orchestration::testing {

// `deps` holds labels of other jobs, not their ids.
inline OrchJobSpec job_of(std::string id, std::string label, std::vector<std::string> deps = {},
                          std::string phase = "P") {
  OrchJobSpec job;
  job.id = std::move(id);
  job.label = std::move(label);
  job.phase = std::move(phase);
  job.subagent = "Explore";
  // This reads `job.label` because the parameter `label` has already been moved from.
  job.prompt = "do " + job.label;
  job.depends_on = std::move(deps);
  return job;
}

inline OrchJobResult result_of(const OrchJobSpec& job, bool success, std::string output = "out") {
  OrchJobResult r;
  // Id, phase and label are copied so that lookups by either id or label match the job.
  r.job_id = job.id;
  r.phase = job.phase;
  r.label = job.label;
  r.success = success;
  r.output = std::move(output);
  r.finished_at = "2026-01-01T00:00:00+00:00";
  return r;
}

inline OrchRun run_of(std::string id, std::vector<OrchJobSpec> jobs = {}) {
  OrchRun run;
  run.id = std::move(id);
  run.display_name = "Pack · target";
  run.template_id = "pack";
  run.workspace_path = "/w";
  run.target = "target";
  run.phases = {"P"};
  run.current_phase = "P";
  run.budget_total = 6;
  run.max_concurrent = 2;
  run.jobs = std::move(jobs);
  run.created_at = "2026-01-01T00:00:00+00:00";
  run.updated_at = run.created_at;
  return run;
}

}  // namespace zelk::orchestration::testing

/*
 * Turns runs, jobs and packs into JSON rows, reading its inputs without changing them. Job entries
 * pair the written job spec with its built prompt, while the run and template rows carry only a
 * few chosen fields. Rows keep the order of the input, so sorting is up to the caller.
 */
#include "orchestration/rows.h"

#include <nlohmann/json.hpp>

#include "orchestration/job_prompt.h"
#include "orchestration/run_store.h"

namespace zelk::orchestration {

nlohmann::json ready_job_entry(const OrchRun& run, const OrchJobSpec& job) {
  return {{"job", write_orch_job_spec(job)}, {"prompt", build_orchestration_job_prompt(run, job)}};
}

// Stops at the shorter of `ready` and `cap`; a cap of 0 gives an empty array, not null. The
// pointers are dereferenced unchecked, so none may be null.
nlohmann::json ready_job_entries(const OrchRun& run, const std::vector<const OrchJobSpec*>& ready,
                                 std::size_t cap) {
  nlohmann::json entries = nlohmann::json::array();
  for (std::size_t i = 0; i < ready.size() && i < cap; ++i) {
    entries.push_back(ready_job_entry(run, *ready[i]));
  }
  return entries;
}

nlohmann::json recent_run_rows(const std::vector<const OrchRun*>& runs, std::size_t cap) {
  nlohmann::json rows = nlohmann::json::array();
  for (std::size_t i = 0; i < runs.size() && i < cap; ++i) {
    const OrchRun& run = *runs[i];
    // `jobs` and `results` are counts here, not the lists that write_orch_run puts under the same
    // keys.
    rows.push_back({{"budget_spent", run.budget_spent},
                    {"budget_total", run.budget_total},
                    {"display_name", run.display_name},
                    {"jobs", run.jobs.size()},
                    {"phase_line", summarize_orchestration_run(run)},
                    {"results", run.results.size()},
                    {"run_id", run.id},
                    {"status", orch_status_text(run.status)},
                    {"template", run.template_id}});
  }
  return rows;
}

nlohmann::json workflow_template_rows(const std::vector<OrchTemplate>& templates) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& pack : templates) {
    rows.push_back({{"budget", pack.default_budget},
                    {"id", pack.id},
                    {"max_concurrent", pack.max_concurrent},
                    {"title", pack.title}});
  }
  return rows;
}

}  // namespace zelk::orchestration

#pragma once
// The rows the orchestration commands and the workflow tool answer: ready-job entries,
// recent runs and the template catalogue.
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "orchestration/packs.h"
#include "orchestration/run_record.h"

namespace zelk::orchestration {

// {job, prompt} for each of the first `cap` of `ready`.
nlohmann::json ready_job_entries(const OrchRun& run, const std::vector<const OrchJobSpec*>& ready,
                                 std::size_t cap);
// {job, prompt} for one job, ready or not.
nlohmann::json ready_job_entry(const OrchRun& run, const OrchJobSpec& job);
nlohmann::json recent_run_rows(const std::vector<const OrchRun*>& runs, std::size_t cap);
nlohmann::json workflow_template_rows(const std::vector<OrchTemplate>& templates);

}  // namespace zelk::orchestration

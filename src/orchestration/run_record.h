#pragma once
// An orchestration run and the runs file that holds every run: one writer for the file and
// for the command answers, one strict reader that takes the whole file or nothing.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orchestration/job_records.h"

namespace zelk::orchestration {

enum class OrchStatus { Pending, Running, Completed, Failed, Cancelled };

struct OrchRun {
  std::string id;
  std::string display_name;
  std::string template_id;
  std::optional<std::string> conversation_id;
  std::string workspace_path;
  std::string target;
  OrchStatus status = OrchStatus::Running;
  std::vector<std::string> phases;
  std::string current_phase;
  std::uint32_t budget_total = 0;
  std::uint32_t budget_spent = 0;
  std::uint32_t max_concurrent = 0;
  std::vector<OrchJobSpec> jobs;
  std::vector<OrchJobResult> results;
  std::vector<std::string> in_flight_job_ids;
  std::vector<std::string> chain_remaining;
  std::string summary;
  std::string created_at;
  std::string updated_at;
};

std::string_view orch_status_text(OrchStatus status);
nlohmann::json write_orch_status(OrchStatus status);
nlohmann::json write_orch_run(const OrchRun& run);

// The runs file's text: {"runs": [...]} pretty with two spaces, no final line feed.
std::string runs_file_text(const std::vector<const OrchRun*>& runs);
// Every run of the file, or the first fault; never a part of them.
std::expected<std::vector<OrchRun>, std::string> parse_runs_file(std::string_view text);

// The current UTC time as the run records write it: "+00:00", a fraction only when needed.
std::string now_rfc3339();

}  // namespace zelk::orchestration

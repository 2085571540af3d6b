#pragma once
// The arguments of the orchestration commands, read once at their edge.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "orchestration/job_completion.h"
#include "protocol/answer.h"

namespace zelk::agent {

// `id`, `run_id` or `runId`: "id required".
protocol::Result<std::string> read_run_id(const nlohmann::json& args);
// `job_id` or `jobId`: "job_id required".
protocol::Result<std::string> read_job_id(const nlohmann::json& args);
// The text items of `job_ids` (else `jobIds`), else the one job id: "job_ids required".
protocol::Result<std::vector<std::string>> read_job_ids(const nlohmann::json& args);

struct OrchestrationStart {
  std::string template_id;
  std::string target;
  std::optional<std::string> conversation_id;
  std::optional<std::uint32_t> budget;
  std::vector<std::string> chain;
};
// "template_id required" when none of `template_id`, `templateId`, `id` holds a text;
// "target exceeds 4096 byte limit" for a longer target.
protocol::Result<OrchestrationStart> read_orchestration_start(const nlohmann::json& args);

// `success` (true), `output` (""), `duration_ms` else `durationMs` (0), `error`.
orchestration::JobOutcome read_job_outcome(const nlohmann::json& args);

// A budget given as a non-negative whole number; larger ones are clamped later anyway.
std::optional<std::uint32_t> read_budget(const nlohmann::json& args);

struct WaveRequest {
  std::string run_id;
  std::string provider;
  std::optional<std::string> model;
  std::optional<std::string> workspace_root;
  std::optional<std::string> base_url;
};
protocol::Result<WaveRequest> read_wave_request(const nlohmann::json& args);

}  // namespace zelk::agent

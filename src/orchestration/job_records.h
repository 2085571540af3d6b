#pragma once
// The jobs of a run, their results and the outcome of a job's acceptance command, with their
// JSON forms: written as objects with every key (sorted), read strictly from JSON text.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "json/text_record.h"

namespace zelk::orchestration {

struct OrchJobSpec {
  std::string id;
  std::string phase;
  std::string label;
  std::string subagent;
  std::string prompt;
  // Labels of the jobs that must have a result first.
  std::vector<std::string> depends_on;
  bool prefer_official_host = true;
  std::optional<std::string> verify;
  std::optional<std::string> verify_cwd;
};

struct VerifyOutcome {
  std::string command;
  // None when the command was stopped at its deadline or did not start.
  std::optional<std::int32_t> exit_code;
  bool passed = false;
  std::string output_tail;
};

struct OrchJobResult {
  std::string job_id;
  std::string phase;
  std::string label;
  bool success = false;
  std::string output;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> error;
  std::optional<VerifyOutcome> verify;
  std::string finished_at;
};

nlohmann::json write_orch_job_spec(const OrchJobSpec& job);
nlohmann::json write_orch_job_result(const OrchJobResult& result);
nlohmann::json write_verify_outcome(const VerifyOutcome& outcome);

// Readers of the text forms: each reads one value (object or array form) into `out`.
bool read_orch_job_spec(json::TextValue& value, OrchJobSpec& out);
bool read_orch_job_result(json::TextValue& value, OrchJobResult& out);
bool read_verify_outcome(json::TextValue& value, VerifyOutcome& out);
bool read_orch_job_specs(json::TextValue& value, std::vector<OrchJobSpec>& out);
bool read_orch_job_results(json::TextValue& value, std::vector<OrchJobResult>& out);

// An outcome from a parsed value (the wave runner takes back the object it wrote).
std::expected<VerifyOutcome, std::string> verify_outcome_from_value(nlohmann::json value);

}  // namespace zelk::orchestration

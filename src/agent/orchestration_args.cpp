/*
 * Turns the loose JSON arguments of the orchestration commands into typed values, so that the
 * handlers work with ids, limits and outcomes and not with spellings. A required value that is
 * missing becomes an invalid-argument error naming it, which the handlers pass on unchanged;
 * optional values get a default or stay empty. The readers keep no state and touch no run, so they
 * can be called before any lock is taken. The start and wave readers are built from the smaller
 * ones for the budget and the run id.
 */
#include "agent/orchestration_args.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "json/args.h"
#include "protocol/arg_limits.h"

namespace zelk::agent {
namespace {

using Json = nlohmann::json;
using protocol::Error;

// Items that are not strings are dropped without an error, while order and duplicates stay: ["a",
// 3, "a"] gives a, a. Callers check for an array first, since iterating a JSON object would walk
// its values.
std::vector<std::string> text_items(const Json& array) {
  std::vector<std::string> items;
  for (const auto& item : array) {
    if (item.is_string()) items.push_back(item.get<std::string>());
  }
  return items;
}

}  // namespace

// `id` means the run here, but the template in read_orchestration_start.
protocol::Result<std::string> read_run_id(const Json& args) {
  auto id = json::arg_string_any(args, {"id", "run_id", "runId"});
  if (!id) return std::unexpected(Error::invalid_argument("id required"));
  return *id;
}

// `id` is not accepted for a job, because the same arguments carry the run's id under that name.
protocol::Result<std::string> read_job_id(const Json& args) {
  auto id = json::arg_string_any(args, {"job_id", "jobId"});
  if (!id) return std::unexpected(Error::invalid_argument("job_id required"));
  return *id;
}

protocol::Result<std::vector<std::string>> read_job_ids(const Json& args) {
  // A value that is no array counts as absent, so `jobIds` is asked next.
  const Json* list = json::member(args, "job_ids");
  if (!list || !list->is_array()) list = json::member(args, "jobIds");
  if (list && list->is_array()) {
    auto ids = text_items(*list);
    // An array without any text refuses the call and does not fall through to the single id:
    // `job_ids` [7] beside `job_id` "a" is an error.
    if (ids.empty()) return std::unexpected(Error::invalid_argument("job_ids required"));
    return ids;
  }
  if (auto one = json::arg_string_any(args, {"job_id", "jobId"})) {
    return std::vector<std::string>{*one};
  }
  return std::unexpected(Error::invalid_argument("job_ids required"));
}

std::optional<std::uint32_t> read_budget(const Json& args) {
  auto budget = json::value_as_u64(json::member(args, "budget"));
  if (!budget) return std::nullopt;
  // The value is clamped before it is narrowed; a bare cast would turn 4294967296 into 0.
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(*budget, std::numeric_limits<std::uint32_t>::max()));
}

protocol::Result<OrchestrationStart> read_orchestration_start(const Json& args) {
  auto template_id = json::arg_string_any(args, {"template_id", "templateId", "id"});
  if (!template_id) return std::unexpected(Error::invalid_argument("template_id required"));
  OrchestrationStart start;
  start.template_id = std::move(*template_id);
  start.target = json::or_default(json::arg_string_any(args, {"target"}), "(workspace)");
  // The target is repeated into every job's prompt and kept in the runs file.
  if (auto refused = protocol::check_arg_length("target", start.target)) {
    return std::unexpected(*refused);
  }
  start.conversation_id = json::arg_string_any(args, {"conversation_id", "conversationId"});
  start.budget = read_budget(args);
  // A `chain` that is not an array is passed over, and the run starts with an empty chain.
  if (const Json* chain = json::member(args, "chain"); chain && chain->is_array()) {
    start.chain = text_items(*chain);
  }
  return start;
}

orchestration::JobOutcome read_job_outcome(const Json& args) {
  orchestration::JobOutcome outcome;
  // Success is assumed unless `success` says otherwise, and `error` does not change it: a caller
  // that reports a failure must send `success` as false.
  outcome.success = json::arg_bool_any(args, {"success"}, true);
  outcome.output = json::or_default(json::arg_string_any(args, {"output"}), "");
  // `durationMs` counts only when `duration_ms` is absent: a mistyped `duration_ms` gives 0.
  const Json* duration = json::member(args, "duration_ms");
  if (!duration) duration = json::member(args, "durationMs");
  outcome.duration_ms = json::value_as_u64(duration).value_or(0);
  outcome.error = json::arg_string_any(args, {"error"});
  return outcome;
}

protocol::Result<WaveRequest> read_wave_request(const Json& args) {
  auto id = read_run_id(args);
  if (!id) return std::unexpected(id.error());
  WaveRequest request;
  request.run_id = std::move(*id);
  request.provider = json::or_default(json::arg_string_any(args, {"provider"}), "openai");
  request.model = json::arg_string_any(args, {"model"});
  // The root stays empty when not given; no active workspace is filled in at this point.
  request.workspace_root = json::arg_string_any(args, {"workspace_root", "workspaceRoot"});
  request.base_url = json::arg_string_any(args, {"base_url", "baseUrl"});
  return request;
}

}  // namespace zelk::agent

// agent_orchestration_run_wave: the next wave of a run as child turns at the same time, each
// job then judged by its acceptance command, recorded, saved and, once the run is complete,
// reported as a page in the workspace. A host that stops meanwhile records nothing.
#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "agent/handlers.h"
#include "agent/orchestration_args.h"
#include "agent/wave_children.h"
#include "agent_state/orchestration_saves.h"
#include "json/args.h"
#include "orchestration/acceptance.h"
#include "orchestration/job_completion.h"
#include "orchestration/reports.h"
#include "orchestration/run_store.h"
#include "orchestration/waves.h"
#include "runtime/files.h"
#include "runtime/limit_override.h"
#include "text/utf8.h"

namespace zelk::agent {
namespace {

using Json = nlohmann::json;
using protocol::Error;
namespace orch = orchestration;
namespace fs = std::filesystem;

constexpr std::string_view kWaveNote =
    "Each job used an isolated conversation_id; journal merged on complete.";
constexpr std::string_view kStoppedNote = "host stopping: the wave's jobs stay in flight";

struct AcceptanceCommand {
  std::string command;
  std::optional<std::string> cwd;
};

bool is_active(orch::OrchStatus status) {
  return status == orch::OrchStatus::Pending || status == orch::OrchStatus::Running;
}

// What the wave settled before its children ran: an answer, or the jobs it took.
struct WaveStart {
  std::optional<Json> answer;
  std::vector<orch::PoolJob> jobs;
};

// Chooses the wave and marks its jobs in flight in one hold of the lock, so two waves
// started together never take the same job; the marks are kept only once they are saved.
protocol::Result<WaveStart> start_wave(AgentContext& ctx, const std::string& id) {
  WaveStart start;
  auto kept = agent_state::change_orchestration_runs(
      *ctx.state, [&](orch::OrchestrationRunStore& store) -> protocol::Result<bool> {
        orch::OrchRun* run = orch::get_orchestration_run_mut(store, id);
        if (!run) return std::unexpected(Error::not_found("run not found: " + id));
        const std::string status(orch::orch_status_text(run->status));
        if (!is_active(run->status)) {
          start.answer = Json{{"note", "run not active"},
                              {"outcomes", Json::array()},
                              {"run_id", run->id},
                              {"status", status}};
          return false;
        }
        start.jobs = orch::select_wave_jobs(*run, run->max_concurrent);
        if (start.jobs.empty()) {
          start.answer = Json{{"note", "no ready jobs"},
                              {"outcomes", Json::array()},
                              {"phase_line", orch::summarize_orchestration_run(*run)},
                              {"run_id", id},
                              {"status", status}};
          return false;
        }
        std::vector<std::string> ids;
        for (const auto& job : start.jobs) ids.push_back(job.job_id);
        orch::mark_jobs_in_flight(*run, ids);
        return true;
      });
  if (!kept) return std::unexpected(std::move(kept.error()));
  return start;
}

std::map<std::string, AcceptanceCommand> acceptance_commands(AgentContext& ctx,
                                                             const std::string& id) {
  std::map<std::string, AcceptanceCommand> commands;
  auto store = ctx.state->orchestration_runs.lock();
  const orch::OrchRun* run = orch::find_orchestration_run(*store, id);
  if (!run) return commands;
  for (const auto& job : run->jobs) {
    if (job.verify && !text::trim_whitespace(*job.verify).empty()) {
      commands[job.id] = {*job.verify, job.verify_cwd};
    }
  }
  return commands;
}

std::string text_member(const Json& object, const char* key) {
  const Json* value = json::member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

bool true_member(const Json& object, const char* key) {
  const Json* value = json::member(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

// The acceptance command, not the child's own verdict, decides the job.
void check_acceptance(Json& outcome, const AcceptanceCommand& command, const std::string& root,
                      std::chrono::nanoseconds timeout, const runtime::CancellationToken& stop) {
  const orch::VerifyOutcome verdict =
      orch::run_verify_command(root, command.command, command.cwd, timeout, stop);
  const bool finished = true_member(outcome, "child_finished");
  const std::string stop_reason = text_member(outcome, "stop_reason");
  if (verdict.passed && !finished) {
    outcome["error"] =
        "passed acceptance, but child turn did not finish (stop_reason=" + stop_reason + ")";
  } else if (!verdict.passed) {
    outcome["error"] = orch::describe_acceptance_failure(finished, stop_reason, verdict.output_tail,
                                                         verdict.exit_code);
  }
  outcome["success"] = verdict.passed;
  outcome["verify"] = orch::write_verify_outcome(verdict);
}

orch::JobOutcome recorded_outcome(const Json& outcome) {
  orch::JobOutcome recorded;
  recorded.success = true_member(outcome, "success");
  recorded.output = text_member(outcome, "output");
  recorded.duration_ms = json::value_as_u64(json::member(outcome, "duration_ms")).value_or(0);
  if (const Json* error = json::member(outcome, "error"); error && error->is_string()) {
    recorded.error = error->get<std::string>();
  }
  if (const Json* verify = json::member(outcome, "verify"); verify && !verify->is_null()) {
    if (auto read = orch::verify_outcome_from_value(*verify)) recorded.verify = std::move(*read);
  }
  return recorded;
}

bool run_complete(const orch::OrchRun& run) {
  if (run.results.size() < run.jobs.size()) return false;
  for (const auto& id : run.in_flight_job_ids) {
    const bool has_result =
        std::any_of(run.results.begin(), run.results.end(),
                    [&](const orch::OrchJobResult& r) { return r.job_id == id; });
    if (!has_result) return false;
  }
  return true;
}

// `base`/.morvek/report/index.html, or none when it cannot be written.
Json write_report(const fs::path& base, const std::string& page) {
  const fs::path folder = base / ".morvek" / "report";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return nullptr;
  const fs::path file = folder / "index.html";
  if (!runtime::write_file_atomic(file, page)) return nullptr;
  return file.string();
}

}  // namespace

protocol::Answer orchestration_run_wave(const Json& args, AgentContext& ctx) {
  auto request = read_wave_request(args);
  if (!request) return std::unexpected(request.error());
  const std::string& id = request->run_id;

  auto start = start_wave(ctx, id);
  if (!start) return std::unexpected(start.error());
  if (start->answer) return std::move(*start->answer);

  const turn::NestedJobParent parent{
      {request->provider, request->model, request->base_url},
      {orch::ChildMode::Execute, orch::ChildApproval::Auto, orch::ChildAccess::Full}};
  const auto job_timeout = runtime::shortened_limit(
      kOrchestrationJobTimeout,
      runtime::limit_override_from_env("ZELK_ORCHESTRATION_JOB_TIMEOUT_MS"));
  std::vector<Json> outcomes = run_wave_children(
      start->jobs,
      [&](const orch::PoolJob& job, const runtime::CancellationToken& stop) {
        return ctx.turn.run_nested_job(job, parent, request->workspace_root, stop);
      },
      job_timeout);
  // Children the host's stop cut short did not fail: their jobs stay in flight as the runs
  // file already holds them, and the next start cancels the run with its note.
  if (ctx.state->host_stop.cancelled()) {
    return std::unexpected(Error(protocol::ErrorKind::Cancelled, std::string(kStoppedNote)));
  }

  const auto commands = acceptance_commands(ctx, id);
  const auto verify_timeout = runtime::shortened_limit(
      orch::kVerifyTimeout,
      runtime::limit_override_from_env("ZELK_ORCHESTRATION_VERIFY_TIMEOUT_MS"));
  for (Json& outcome : outcomes) {
    auto command = commands.find(text_member(outcome, "job_id"));
    if (command == commands.end() || !request->workspace_root) continue;
    check_acceptance(outcome, command->second, *request->workspace_root, verify_timeout,
                     ctx.state->host_stop);
  }
  // The host's stop ends a running acceptance command at once; its jobs were not judged.
  if (ctx.state->host_stop.cancelled()) {
    return std::unexpected(Error(protocol::ErrorKind::Cancelled, std::string(kStoppedNote)));
  }

  auto recorded = agent_state::change_orchestration_runs(
      *ctx.state, [&](orch::OrchestrationRunStore& store) -> protocol::Result<bool> {
        orch::OrchRun* run = orch::get_orchestration_run_mut(store, id);
        if (!run) return false;
        for (const Json& outcome : outcomes) {
          const std::string job_id = text_member(outcome, "job_id");
          if (job_id.empty()) continue;
          // A job recorded meanwhile by hand keeps that result.
          (void)orch::record_orchestration_job_result(*run, job_id, recorded_outcome(outcome));
        }
        return true;
      });
  // Unsaved results are not kept: the jobs stay in flight, as the file holds them.
  if (!recorded) return std::unexpected(recorded.error());

  Json run_json;
  std::optional<std::string> page;
  fs::path report_base;
  {
    auto store = ctx.state->orchestration_runs.lock();
    const orch::OrchRun* run = orch::find_orchestration_run(*store, id);
    if (!run) return std::unexpected(Error::not_found("run not found: " + id));
    run_json = orch::write_orch_run(*run);
    if (run_complete(*run)) {
      page = orch::render_orchestration_run_html(*run);
      const bool root_given =
          request->workspace_root && !text::trim_whitespace(*request->workspace_root).empty();
      report_base = root_given ? fs::path(*request->workspace_root) : fs::path(run->workspace_path);
    }
  }
  // The page is the run as it was just read; it is written after the lock is let go, so no
  // other request waits on the disk.
  Json report_path = page ? write_report(report_base, *page) : Json(nullptr);
  return Json{{"note", kWaveNote},
              {"outcomes", std::move(outcomes)},
              {"parallel", true},
              {"report_path", std::move(report_path)},
              {"run", std::move(run_json)}};
}

}  // namespace zelk::agent

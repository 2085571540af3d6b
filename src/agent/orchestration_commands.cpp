// The orchestration commands: runs made from packs, shown, changed and reported. Every change
// is made and saved under the run store's lock, and kept only when it was saved.
#include <nlohmann/json.hpp>

#include "agent/handlers.h"
#include "agent/orchestration_args.h"
#include "agent_state/orchestration_saves.h"
#include "agent_state/workspace_roots.h"
#include "json/args.h"
#include "orchestration/job_completion.h"
#include "orchestration/packs.h"
#include "orchestration/reports.h"
#include "orchestration/rows.h"
#include "orchestration/run_creation.h"
#include "orchestration/run_store.h"

namespace zelk::agent {
namespace {

using Json = nlohmann::json;
using protocol::Error;
namespace orch = orchestration;

// Sent unchanged with each started run. The 4 is part of the text and does not follow
// `run.max_concurrent`, which limits the ready list beside it.
constexpr std::string_view kStartNote =
    "Win runs ready-wave jobs in parallel (isolated conversation_id each; max 4 concurrent).";

// Both branches of with_run use this, so a missing run reads the same for a query and for a
// change.
Error run_not_found(const std::string& id) {
  return Error::not_found("run not found: " + id);
}

// Runs `change` on the run under the store's lock and answers what it built; with `saves` set,
// the change is kept only when the store is saved (else the save's error is answered).
template <typename Change>
protocol::Answer with_run(AgentContext& ctx, const std::string& id, bool saves, Change change) {
  // The guard lives until `change` has built its answer, which keeps the run pointer good for that
  // long. A `change` passed without `saves` must only read: whatever it altered would stay in
  // memory with no save behind it.
  if (!saves) {
    auto store = ctx.state->orchestration_runs.lock();
    orch::OrchRun* run = orch::get_orchestration_run_mut(*store, id);
    if (!run) return std::unexpected(run_not_found(id));
    return change(*run);
  }
  // Built inside the callback, under the lock, so it shows the run as this change left it and not
  // as a later caller did. It is handed out only after the save.
  Json answer;
  auto kept = agent_state::change_orchestration_runs(
      *ctx.state, [&](orch::OrchestrationRunStore& store) -> protocol::Result<bool> {
        orch::OrchRun* run = orch::get_orchestration_run_mut(store, id);
        if (!run) return std::unexpected(run_not_found(id));
        auto changed = change(*run);
        // A refused change leaves the callback as an error, so `answer` is never filled from it.
        if (!changed) return std::unexpected(std::move(changed.error()));
        answer = std::move(*changed);
        return true;
      });
  // This check must come before the answer is returned: `answer` already describes the new state,
  // which was not kept if the save failed.
  if (!kept) return std::unexpected(std::move(kept.error()));
  return answer;
}

// An absent root stays absent and does not become an empty path.
std::optional<std::filesystem::path> root_path(const std::optional<std::string>& root) {
  if (!root) return std::nullopt;
  return std::filesystem::path(*root);
}

}  // namespace

// The pack is found and the run is built without the store's lock; only the insertion needs it. An
// unknown template therefore ends the call before the store is touched.
protocol::Answer orchestration_start(const Json& args, AgentContext& ctx) {
  auto request = read_orchestration_start(args);
  if (!request) return std::unexpected(request.error());
  const auto root = agent_state::workspace_root_from_args(*ctx.core, args);
  auto pack = orch::find_orchestration_template(request->template_id, root_path(root));
  if (!pack) {
    return std::unexpected(Error::not_found("unknown template: " + request->template_id));
  }
  // Without a root the pack is looked up with none, while the run is created with `.` as its root.
  // The chain is moved out of the request, so it must not be read from there afterwards.
  orch::OrchRun run = orch::create_orchestration_run(*pack, root.value_or("."), request->target,
                                                     request->conversation_id, request->budget,
                                                     std::move(request->chain));
  // The answer has to be built before the insertion, because the callback below moves `run` into
  // the store and leaves nothing dependable to read here.
  Json answer = {
      {"note", kStartNote},
      {"ready", orch::ready_job_entries(run, orch::compute_ready_jobs(run), run.max_concurrent)},
      {"run", orch::write_orch_run(run)}};
  auto kept = agent_state::change_orchestration_runs(
      *ctx.state, [&](orch::OrchestrationRunStore& store) -> protocol::Result<bool> {
        // Since `run` is moved away, this callback is good for one call only.
        orch::insert_orchestration_run(store, std::move(run));
        return true;
      });
  if (!kept) return std::unexpected(std::move(kept.error()));
  return answer;
}

protocol::Answer orchestration_ready(const Json& args, AgentContext& ctx) {
  auto id = read_run_id(args);
  if (!id) return std::unexpected(id.error());
  return with_run(ctx, *id, false, [](orch::OrchRun& run) -> protocol::Answer {
    // Recorded results are counted against jobs: 3 results for 4 jobs give 0.75. A run without
    // jobs gives 0.0, as 0/0 would be NaN, which JSON has no number for. The upper bound holds the
    // value at 1.0 should results outnumber jobs.
    const double progress = run.jobs.empty()
                                ? 0.0
                                : std::min(1.0, static_cast<double>(run.results.size()) /
                                                    static_cast<double>(run.jobs.size()));
    return Json{
        {"job_progress", progress},
        {"phase_line", orch::summarize_orchestration_run(run)},
        {"ready", orch::ready_job_entries(run, orch::compute_ready_jobs(run), run.max_concurrent)},
        {"run_id", run.id},
        {"status", orch::orch_status_text(run.status)}};
  });
}

protocol::Answer orchestration_get(const Json& args, AgentContext& ctx) {
  auto id = read_run_id(args);
  if (!id) return std::unexpected(id.error());
  return with_run(ctx, *id, false,
                  [](orch::OrchRun& run) -> protocol::Answer { return orch::write_orch_run(run); });
}

// The lock is held until the last run is written, because runs_in_order gives pointers and not
// copies.
protocol::Answer orchestration_list_runs(const Json&, AgentContext& ctx) {
  auto store = ctx.state->orchestration_runs.lock();
  Json runs = Json::array();
  for (const auto* run : orch::runs_in_order(*store)) runs.push_back(orch::write_orch_run(*run));
  return runs;
}

protocol::Answer orchestration_catalog(const Json& args, AgentContext& ctx) {
  // The root is resolved as in orchestration_start, so the same root arguments make both commands
  // look for packs in the same place.
  const auto root = agent_state::workspace_root_from_args(*ctx.core, args);
  Json packs = Json::array();
  for (const auto& pack : orch::list_orchestration_templates(root_path(root))) {
    packs.push_back(orch::write_orch_template(pack));
  }
  return packs;
}

// Both ids are read before the store is locked, so a call with a missing argument never waits for
// it.
protocol::Answer orchestration_job_prompt(const Json& args, AgentContext& ctx) {
  auto id = read_run_id(args);
  if (!id) return std::unexpected(id.error());
  auto job_id = read_job_id(args);
  if (!job_id) return std::unexpected(job_id.error());
  return with_run(ctx, *id, false, [&](orch::OrchRun& run) -> protocol::Answer {
    // Jobs are matched by id alone, with no check here that the job is ready, so a prompt can also
    // be asked for a job that still waits. An unknown job is not found, as an unknown run is, but
    // with its own text.
    for (const auto& job : run.jobs) {
      if (job.id == *job_id) return orch::ready_job_entry(run, job);
    }
    return std::unexpected(Error::not_found("job not found: " + *job_id));
  });
}

protocol::Answer orchestration_mark_inflight(const Json& args, AgentContext& ctx) {
  auto id = read_run_id(args);
  if (!id) return std::unexpected(id.error());
  auto job_ids = read_job_ids(args);
  if (!job_ids) return std::unexpected(job_ids.error());
  return with_run(ctx, *id, true, [&](orch::OrchRun& run) -> protocol::Answer {
    // The ids are passed on together and the whole run is answered, so the caller can read from it
    // how its jobs now stand.
    orch::mark_jobs_in_flight(run, *job_ids);
    return orch::write_orch_run(run);
  });
}

// The outcome is read from the arguments first, then recorded and saved as one change; when it is
// refused or the save fails, the caller gets an error and not a run.
protocol::Answer orchestration_complete_job(const Json& args, AgentContext& ctx) {
  auto id = read_run_id(args);
  if (!id) return std::unexpected(id.error());
  auto job_id = read_job_id(args);
  if (!job_id) return std::unexpected(job_id.error());
  orch::JobOutcome outcome = read_job_outcome(args);
  return with_run(ctx, *id, true, [&](orch::OrchRun& run) -> protocol::Answer {
    // The outcome is moved in, which is sound because with_run calls `change` at most once.
    auto recorded = orch::record_orchestration_job_result(run, *job_id, std::move(outcome));
    // The arguments were well formed by now, so a refusal concerns the run's own state and is
    // answered as a conflict, with the reason as its text.
    if (!recorded) return std::unexpected(Error::conflict(recorded.error()));
    return orch::write_orch_run(run);
  });
}

// The reset is saved like any other change. The handler itself starts no job; the answered run is
// what the caller goes on from.
protocol::Answer orchestration_retry(const Json& args, AgentContext& ctx) {
  auto id = read_run_id(args);
  if (!id) return std::unexpected(id.error());
  return with_run(ctx, *id, true, [](orch::OrchRun& run) -> protocol::Answer {
    orch::reset_failed_jobs_for_retry(run);
    return orch::write_orch_run(run);
  });
}

// The run is changed in place and not taken out of the store, so it can still be shown or exported
// after it was cancelled.
protocol::Answer orchestration_cancel(const Json& args, AgentContext& ctx) {
  auto id = read_run_id(args);
  if (!id) return std::unexpected(id.error());
  return with_run(ctx, *id, true, [](orch::OrchRun& run) -> protocol::Answer {
    orch::cancel_orchestration_run(run);
    return orch::write_orch_run(run);
  });
}

// The Markdown is rendered under the lock and travels in the answer; the handler writes no file.
protocol::Answer orchestration_export(const Json& args, AgentContext& ctx) {
  auto id = read_run_id(args);
  if (!id) return std::unexpected(id.error());
  return with_run(ctx, *id, false, [](orch::OrchRun& run) -> protocol::Answer {
    return Json{{"markdown", orch::render_orchestration_run_markdown(run)}, {"run_id", run.id}};
  });
}

// Uses neither arguments nor context, so it takes no lock and works before any run exists.
protocol::Answer orchestration_help(const Json&, AgentContext&) {
  return Json(orch::orchestration_help_text());
}

}  // namespace zelk::agent

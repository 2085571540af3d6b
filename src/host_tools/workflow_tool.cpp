/*
 * Carries out one workflow action for an agent against the shared store of orchestration runs and
 * answers with compact JSON. run_workflow normalises the action name, bundles the inputs into a
 * WorkflowCall and hands it to one action function. Actions that alter runs go through
 * change_orchestration_runs, while listing and exporting lock the store and only read it. Mistakes
 * the agent can correct, such as an unknown template, come back as JSON with `ok` false; a refused
 * target or a failed save becomes the reply's error.
 */
#include "host_tools/workflow_tool.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "agent_state/orchestration_saves.h"
#include "agent_state/state.h"
#include "json/args.h"
#include "json/text_parser.h"
#include "orchestration/reports.h"
#include "orchestration/rows.h"
#include "orchestration/run_creation.h"
#include "orchestration/run_store.h"
#include "protocol/arg_limits.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::host_tools {
namespace {

using Json = nlohmann::json;
namespace orch = orchestration;

constexpr std::size_t kRecentRuns = 8;
constexpr std::string_view kRunNotFoundHint = "pass run_id or use action=list first";

// Lives for one run_workflow call and borrows the state and arguments, so it must not outlive
// them. `root` stays empty without a workspace folder, and templates are then looked up without
// one, while `workspace` falls back to ".".
struct WorkflowCall {
  agent_state::AgentHostState& state;
  const Json& args;
  std::optional<std::filesystem::path> root;
  std::string workspace;  // the root as text, or "."
};

std::string answer_text(const Json& answer) {
  return zelk::json::dump_compact(answer);
}

Json run_not_found() {
  return {{"error", "run_not_found"}, {"hint", kRunNotFoundHint}, {"ok", false}};
}

// The target, repeated into every job's prompt and kept in the runs file, within the limit
// of an argument the store keeps.
std::expected<std::string, std::string> workflow_target(const Json& args) {
  // The placeholder keeps the target from being absent, and it passes through the same length
  // check as a given one.
  std::string target =
      zelk::json::or_default(zelk::json::arg_string_any(args, {"target"}), "(workspace)");
  if (auto refused = protocol::check_arg_length("target", target)) {
    return std::unexpected(std::move(refused->text));
  }
  return target;
}

std::optional<std::uint32_t> workflow_budget(const Json& args) {
  auto budget = zelk::json::value_as_u64(zelk::json::member(args, "budget"));
  if (!budget) return std::nullopt;
  // Caps the value instead of letting the cast wrap: 5000000000 becomes 4294967295, not 705032704.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(*budget, UINT32_MAX));
}

// Makes the run, stores it and saves; answers the stored run's form and its ready entries, or
// why nothing was stored.
std::expected<std::pair<Json, Json>, std::string> store_new_run(WorkflowCall& call,
                                                                const orch::OrchTemplate& pack,
                                                                std::vector<std::string> chain) {
  auto target = workflow_target(call.args);
  if (!target) return std::unexpected(target.error());
  orch::OrchRun run = orch::create_orchestration_run(
      pack, call.workspace, *target,
      zelk::json::arg_string_any(call.args, {"conversation_id", "conversationId"}),
      workflow_budget(call.args), std::move(chain));
  // Both JSON forms must be taken before the run is moved into the store below; afterwards `run`
  // no longer holds its contents.
  Json ready = orch::ready_job_entries(run, orch::compute_ready_jobs(run), run.max_concurrent);
  Json written = orch::write_orch_run(run);
  auto kept = agent_state::change_orchestration_runs(
      call.state, [&](orch::OrchestrationRunStore& store) -> protocol::Result<bool> {
        orch::insert_orchestration_run(store, std::move(run));
        return true;
      });
  if (!kept) return std::unexpected(std::move(kept.error().text));
  return std::pair{std::move(written), std::move(ready)};
}

Json list_action(WorkflowCall& call) {
  Json recent;
  {
    // The list holds pointers into the store, so sorting and row building stay under the lock. The
    // inner block releases it before the templates are gathered.
    auto store = call.state.orchestration_runs.lock();
    auto runs = orch::list_orchestration_runs(*store);
    // Newest first, so the row limit drops the oldest runs; runs updated at the same time keep the
    // order the store listed them in.
    std::stable_sort(runs.begin(), runs.end(), [](const orch::OrchRun* a, const orch::OrchRun* b) {
      return a->updated_at > b->updated_at;
    });
    recent = orch::recent_run_rows(runs, kRecentRuns);
  }
  return {
      {"action", "list"},
      {"ok", true},
      {"recent_runs", std::move(recent)},
      {"templates", orch::workflow_template_rows(orch::list_orchestration_templates(call.root))}};
}

std::expected<Json, std::string> start_action(WorkflowCall& call) {
  auto id = zelk::json::arg_string_any(call.args, {"template", "template_id", "templateId"});
  if (!id) {
    return Json{{"error", "template_required"},
                {"hint", "template=pr-review|deep-research|codebase-audit|security-quick"},
                {"ok", false}};
  }
  auto pack = orch::find_orchestration_template(*id, call.root);
  if (!pack) return Json{{"error", "unknown_template"}, {"ok", false}, {"template", *id}};
  // An empty chain marks a single run with no templates to follow.
  auto stored = store_new_run(call, *pack, {});
  if (!stored) return std::unexpected(stored.error());
  auto& [run, ready] = *stored;
  return Json{{"action", "start"},
              {"note", "Run ready-wave jobs with agent_orchestration_run_wave."},
              {"ok", true},
              {"ready", std::move(ready)},
              {"run", std::move(run)}};
}

// Starts a run from the first listed template and stores the remaining ids with it as its chain,
// in the order given.
std::expected<Json, std::string> chain_action(WorkflowCall& call) {
  std::vector<std::string> ids;
  const std::string list =
      zelk::json::or_default(zelk::json::arg_string_any(call.args, {"templates"}), "");
  std::size_t at = 0;
  // The bound includes list.size() because a trailing comma leaves `at` there, which substr
  // accepts. For "a, b," the pieces are "a", "b" after trimming, and an empty one that is dropped.
  // After the last piece `at` passes the end and the loop stops.
  while (at <= list.size()) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    const std::string_view piece =
        text::trim_whitespace(std::string_view(list).substr(at, comma - at));
    if (!piece.empty()) ids.emplace_back(piece);
    at = comma + 1;
  }
  if (ids.size() < 2) {
    return Json{{"error", "chain_needs_two_templates"},
                {"hint", "templates=security-quick,pr-review"},
                {"ok", false}};
  }
  auto pack = orch::find_orchestration_template(ids.front(), call.root);
  if (!pack) {
    return Json{{"error", "unknown_template"}, {"ok", false}, {"template", ids.front()}};
  }
  // With "a,b,c" the run is made from a and the chain is b, c. The size check above guarantees at
  // least one chained id.
  auto stored = store_new_run(call, *pack, std::vector<std::string>(ids.begin() + 1, ids.end()));
  if (!stored) return std::unexpected(stored.error());
  return Json{
      {"action", "chain"},
      {"note", "Chain queued. Windows runs ready-wave jobs via agent_orchestration_run_wave."},
      {"ok", true},
      {"run", std::move(stored->first)}};
}

std::optional<std::string> run_id_arg(const Json& args) {
  return zelk::json::arg_string_any(args, {"run_id", "runId", "id"});
}

// Resets the failed jobs of the named run, or of the latest run when no id is given. The whole
// step happens inside the store change, so choosing the run and altering it cannot be split by
// another change.
std::expected<Json, std::string> retry_action(WorkflowCall& call, const std::string& action) {
  Json run_json;
  bool found = false;
  auto kept = agent_state::change_orchestration_runs(
      call.state, [&](orch::OrchestrationRunStore& store) -> protocol::Result<bool> {
        std::optional<std::string> id = run_id_arg(call.args);
        if (!id) {
          if (const orch::OrchRun* latest = orch::latest_orchestration_run(store)) id = latest->id;
        }
        // An id that matches nothing does not fall back to the latest run; only a missing id does.
        orch::OrchRun* run = id ? orch::get_orchestration_run_mut(store, *id) : nullptr;
        // False is still a successful result, so `kept` alone cannot reveal a missing run; `found`
        // carries that out of the callback.
        if (!run) return false;
        found = true;
        orch::reset_failed_jobs_for_retry(*run);
        // The run belongs to the store, so its JSON form is taken here, after the reset, and no
        // pointer leaves the callback.
        run_json = orch::write_orch_run(*run);
        return true;
      });
  if (!kept) return std::unexpected(std::move(kept.error().text));
  if (!found) return run_not_found();
  return Json{{"action", action}, {"ok", true}, {"run", std::move(run_json)}};
}

Json export_action(WorkflowCall& call) {
  // Held until the function returns, because `run` points into the store while the markdown is
  // rendered.
  auto store = call.state.orchestration_runs.lock();
  const std::optional<std::string> id = run_id_arg(call.args);
  const orch::OrchRun* run =
      id ? orch::find_orchestration_run(*store, *id) : orch::latest_orchestration_run(*store);
  if (!run) return run_not_found();
  return {{"action", "export"},
          {"markdown", orch::render_orchestration_run_markdown(*run)},
          {"ok", true},
          {"run_id", run->id}};
}

}  // namespace

HostToolReply run_workflow(agent_state::AgentHostState& state, const Json& args,
                           const std::optional<std::string>& root) {
  // Trimmed and lower-cased, so " List " selects list; a missing action means start.
  const std::string action = text::ascii_lower(text::trim_whitespace(
      zelk::json::or_default(zelk::json::arg_string_any(args, {"action"}), "start")));
  WorkflowCall call{state, args, std::nullopt, root.value_or(".")};
  if (root) call.root = std::filesystem::path(*root);
  if (action == "list" || action == "ls") return answer_text(list_action(call));
  if (action == "export") return answer_text(export_action(call));
  std::expected<Json, std::string> answer;
  if (action == "retry" || action == "resume") {
    // The action is passed along so that the answer repeats the word used, retry or resume.
    answer = retry_action(call, action);
  } else if (action == "chain") {
    answer = chain_action(call);
  } else {
    // Any action not matched above, not just "start", ends up here.
    answer = start_action(call);
  }
  // Only the error side becomes a failed reply; an answer with `ok` false goes out as ordinary
  // text.
  if (!answer) return std::unexpected(std::move(answer.error()));
  return answer_text(*answer);
}

}  // namespace zelk::host_tools

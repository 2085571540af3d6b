/*
 * Takes a task to "completed" through three gates in order: the evidence check, the completion
 * guard and the task's own status. The lock is held only in short stretches and not while the
 * check or the guard runs, so the record is looked up anew each time, and its status is judged in
 * the last stretch, which holds the lock to the end. A refusal at the first two gates notes its
 * reason on a tracked task but never creates one. Force passes the first two gates and a failed
 * status, but does not reopen a completed task.
 */
#include "mesh/completion.h"

#include "completion_guard/guard.h"
#include "json/args.h"
#include "mesh/evidence_check.h"
#include "text/utf8.h"

namespace zelk::mesh {
namespace {

using nlohmann::json;

constexpr std::string_view kCompletedNote = "Task marked completed with executor report (MESH-003)";
constexpr std::string_view kMesh003Note =
    "MESH-003: provide result summary + verify evidence (or force=true for debug only)";
constexpr std::string_view kGuardNote =
    "Completion blocked by supervisor evidence guard \u2014 provide verify evidence";
constexpr std::string_view kAlreadyCompletedNote = "Task already completed";
constexpr std::string_view kAlreadyFailedNote =
    "Task already failed \u2014 re-dispatch or force=true to override";

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    // The separator depends on what has been written so far, so empty parts at the front leave
    // none: "", "a", "b" gives "a; b" with "; ".
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

json reasons_json(const std::vector<std::string>& reasons) {
  json out = json::array();
  for (const auto& r : reasons) out.push_back(r);
  return out;
}

json refusal(std::string_view note, const std::string& task_id, json extra) {
  json out{
      {"blocked", true}, {"completed", false}, {"note", note}, {"ok", false}, {"task_id", task_id}};
  // Keys in extra replace the common ones of the same name.
  for (auto& [key, value] : extra.items()) out[key] = std::move(value);
  return out;
}

json quality_with_reasons(const MeshEvidenceQuality& q) {
  return json{{"reasons", reasons_json(q.reasons)}, {"score", q.score}, {"signals", q.signals}};
}

// The guard's reasons joined, string items only; its fixed text when it gave no list.
std::string guard_block_reason(const json& verdict) {
  auto it = verdict.find("reasons");
  if (it == verdict.end() || !it->is_array()) return "supervisor guard blocked";
  std::vector<std::string> parts;
  for (const auto& item : *it) {
    if (item.is_string()) parts.push_back(item.get<std::string>());
  }
  // A list without strings gives an empty text, not the fixed one. The task still counts as
  // blocked, since the status command tests whether a reason is present, not what it says.
  return join(parts, "; ");
}

MeshTaskRecord unknown_record(const std::string& id, const std::string& now) {
  // Starts as "claimed" so that the status tests in complete_mesh_task let an untracked id
  // through.
  return MeshTaskRecord{id,  "unknown",    "",           "claimed",   now,
                        now, std::nullopt, std::nullopt, std::nullopt};
}

}  // namespace

std::expected<json, std::string> complete_mesh_task(MeshHostState& state, const json& args) {
  auto task_id = zelk::json::arg_string_any(args, {"task_id", "taskId", "id"});
  if (!task_id) return std::unexpected(std::string("task_id required"));
  const std::string result =
      zelk::json::arg_string_any(args, {"result", "output", "message"}).value_or("");
  const json* evidence = zelk::json::member(args, "evidence");
  const bool force =
      zelk::json::member(args, "force") && *zelk::json::member(args, "force") == true;
  const json* claimed = zelk::json::member(args, "claimed_complete");
  // Only an explicit false skips the guard; a missing value, null or the string "false" does not.
  // The evidence check is made either way.
  const bool consult_guard = !(claimed && *claimed == false);

  std::string payload;
  {
    std::lock_guard lock(state.lock);
    // Copied, because the record may change or go once the lock is released. An untracked id
    // leaves the payload empty.
    if (auto it = state.tasks.find(*task_id); it != state.tasks.end()) payload = it->second.payload;
  }

  const MeshEvidenceQuality quality = validate_mesh_evidence(evidence, result, payload);
  if (!quality.ok && !force) {
    const std::string reasons = join(quality.reasons, "; ");
    std::lock_guard lock(state.lock);
    // The refusal is noted only on a task that is tracked, while the board post that follows is
    // made in either case.
    if (auto it = state.tasks.find(*task_id); it != state.tasks.end()) {
      it->second.last_block_reason = reasons;
      it->second.updated_at = tracker_now_text();
    }
    (void)post_mesh_board_message(state.board, "guard",
                                  "Task " + *task_id + " complete BLOCKED \u2014 " + reasons,
                                  MeshPostKind::Note, *task_id);
    return refusal(kMesh003Note, *task_id, {{"quality", quality_with_reasons(quality)}});
  }

  if (consult_guard) {
    // quality is const, so reading a signal inserts nothing: the evidence check must supply each
    // name used here and in the loop below.
    json request{{"claimed_complete", true},
                 {"evidence", evidence ? *evidence : json(nullptr)},
                 {"has_evidence_ledger", evidence != nullptr},
                 {"has_mutations", quality.signals["looks_mutating"]},
                 {"has_session", true}};
    // The guard reads only a whole eight-counter object under "evidence"; the counters the
    // check found also go at the top level, so a partial object's test run still counts.
    if (evidence && evidence->is_object()) {
      for (const char* key :
           {"tool_count", "terminal_runs", "browser_snapshots", "test_like_terminal", "git_inspect",
            "file_mutations", "failed_tools"}) {
        request[key] = quality.signals[key];
      }
    }
    const json verdict =
        completion_guard::evaluate_completion_guard("supervisor_completion_guard", request)
            .value_or(json::object());
    auto allowed = verdict.find("allowed");
    // A refusal needs "allowed" to be present and exactly false. Force is looked at only after the
    // guard has run, so a forced call still consults it.
    if (allowed != verdict.end() && *allowed == false && !force) {
      std::lock_guard lock(state.lock);
      if (auto it = state.tasks.find(*task_id); it != state.tasks.end()) {
        it->second.last_block_reason = guard_block_reason(verdict);
        it->second.updated_at = tracker_now_text();
      }
      return refusal(kGuardNote, *task_id,
                     {{"guard", verdict}, {"quality", quality_with_reasons(quality)}});
    }
  }

  std::lock_guard lock(state.lock);
  const std::string now = tracker_now_text();
  MeshTaskRecord& record =
      state.tasks.try_emplace(*task_id, unknown_record(*task_id, now)).first->second;
  // Another caller may have finished the task while the lock was free, so the status is read only
  // now. A repeat counts as success and keeps the first result and evidence, even when forced.
  if (record.status == "completed") {
    return json{{"already", true},
                {"completed", true},
                {"note", kAlreadyCompletedNote},
                {"ok", true},
                {"task_id", *task_id}};
  }
  if (record.status == "failed" && !force) {
    return json{{"blocked", true},
                {"completed", false},
                {"note", kAlreadyFailedNote},
                {"ok", false},
                {"task_id", *task_id}};
  }
  record.status = "completed";
  // The record keeps the whole result; the board post further down is cut at 200 characters.
  record.result = result;
  record.evidence = evidence ? std::optional<json>(*evidence) : std::nullopt;
  record.updated_at = now;
  // Drops the reason left by earlier refused tries, which would otherwise still show in the task's
  // row.
  record.last_block_reason.reset();
  (void)post_mesh_board_message(state.board, "executor",
                                "Task " + *task_id + " COMPLETED by " + record.target + " \u2014 " +
                                    std::string(text::take_chars(result, 200)),
                                MeshPostKind::Note, *task_id);
  return json{{"claimed", true},
              {"completed", true},
              {"evidence", evidence ? *evidence : json(nullptr)},
              {"forced", force},
              {"note", kCompletedNote},
              {"ok", true},
              {"product_channel", "windows_beta"},
              {"quality", {{"score", quality.score}, {"signals", quality.signals}}},
              {"result", result},
              {"task_id", *task_id}};
}

}  // namespace zelk::mesh

/*
 * Reads session memories, plan steps and peer plan slots from JSON and writes them back. Each
 * reader hands a record reader the type's name and field names, makes one call per field and ends
 * with `finish()`, so a caller gets either a complete record or an error text. Enumerations travel
 * as texts held in tables indexed by the enum value. Writing streams the keys to a compact writer,
 * and the overloads that return a JSON tree reuse those same streaming functions.
 */
#include "conversation/session_memory.h"

#include <array>
#include <nlohmann/json.hpp>

#include "conversation/record_json.h"
#include "json/record_reader.h"

namespace zelk::conversation {
namespace {

using nlohmann::json;
using zelk::json::CompactWriter;
using json_reader = zelk::json::RecordReader;
using IfShort = json_reader::IfShort;

// The position of a text must match the enumerator's place in the header: `PlanStatus::ready` is 2
// and picks "ready". A new enumerator needs its text at the same place, here and in the tables
// below.
constexpr std::array<std::string_view, 6> kPlanStatusTexts = {
    "none", "draft", "ready", "executing", "completed", "cancelled"};
constexpr std::array<std::string_view, 5> kStepStatusTexts = {"pending", "in_progress", "completed",
                                                              "skipped", "cancelled"};
constexpr std::array<std::string_view, 3> kPlanSyncPolicyTexts = {"off", "milestones", "always"};

}  // namespace

// The returned optional carries the error, so `nullopt` means success and the value is then in
// `out`.
std::optional<std::string> read_plan_status(const json& value, PlanStatus& out) {
  return detail::read_enum(value, kPlanStatusTexts, out);
}

std::optional<std::string> read_step_status(const json& value, StepStatus& out) {
  return detail::read_enum(value, kStepStatusTexts, out);
}

std::optional<std::string> read_plan_sync_policy(const json& value, PlanSyncPolicy& out) {
  return detail::read_enum(value, kPlanSyncPolicyTexts, out);
}

std::string write_plan_status(PlanStatus status) {
  // `at` throws for a number outside the enumeration instead of reading past the table.
  return std::string(kPlanStatusTexts.at(static_cast<std::size_t>(status)));
}

std::string write_step_status(StepStatus status) {
  return std::string(kStepStatusTexts.at(static_cast<std::size_t>(status)));
}

std::string write_plan_sync_policy(PlanSyncPolicy policy) {
  return std::string(kPlanSyncPolicyTexts.at(static_cast<std::size_t>(policy)));
}

std::expected<PlanStep, std::string> plan_step_from_value(const json& value) {
  PlanStep step;
  // The names stand in the same order as the reads below; keep both in step when a field is added.
  json_reader r(value, "struct PlanStep", {"id", "title", "status", "detail"});
  r.text("id", step.id);
  r.text("title", step.title);
  // No fallback is passed here, unlike the read of "plan_status" in the session memory.
  r.custom("status", [&](const json& v) { return read_step_status(v, step.status); });
  r.opt_text("detail", step.detail, IfShort::none);
  // The field calls above report nothing by themselves, so this is the one place where a bad field
  // surfaces. It must follow the last read.
  if (auto error = r.finish()) return std::unexpected(std::move(*error));
  return step;
}

std::expected<PeerPlanSlot, std::string> peer_plan_slot_from_value(const json& value) {
  PeerPlanSlot slot;
  json_reader r(value, "struct PeerPlanSlot",
                {"id", "role", "kind", "status", "step_count", "completed_steps", "summary",
                 "source", "imported_at", "last_sync_at"});
  r.text("id", slot.id);
  r.text("role", slot.role);
  r.text("kind", slot.kind);
  r.text("status", slot.status);
  r.u64("step_count", slot.step_count);
  r.u64("completed_steps", slot.completed_steps);
  // Summary and source fall back to empty text; the other fields of a slot are given no fallback.
  r.text("summary", slot.summary, "");
  r.text("source", slot.source, "");
  r.text("imported_at", slot.imported_at);
  r.text("last_sync_at", slot.last_sync_at);
  if (auto error = r.finish()) return std::unexpected(std::move(*error));
  return slot;
}

std::expected<std::vector<PlanStep>, std::string> read_plan_step_list(const json& value) {
  std::vector<PlanStep> steps;
  // `record_list` builds a reading function bound to `steps`, which is applied to the value at
  // once. On an error the local list is discarded, so the caller never sees a partly read one.
  if (auto error = detail::record_list(plan_step_from_value, steps)(value)) {
    return std::unexpected(std::move(*error));
  }
  return steps;
}

std::expected<std::vector<PeerPlanSlot>, std::string> read_peer_plan_slot_list(const json& value) {
  std::vector<PeerPlanSlot> slots;
  if (auto error = detail::record_list(peer_plan_slot_from_value, slots)(value)) {
    return std::unexpected(std::move(*error));
  }
  return slots;
}

std::expected<SessionMemory, std::string> session_memory_from_value(const json& value) {
  SessionMemory m;
  m.plan_sync_to_cli = true;  // the reading default differs from a new conversation's
  json_reader r(
      value, "struct SessionMemory",
      {"plan", "plan_status", "plan_steps", "goal", "goal_id", "goal_revision", "scout_digest",
       "official_scheme_id", "mission_done_when", "client_ir", "plan_sync_policy",
       "plan_sync_to_cli", "peer_plans", "active_peer_plan_id", "linked_goal_summary",
       "goal_status_message", "goal_blocked_reason", "goal_completed"});
  r.opt_text("plan", m.plan, IfShort::none);
  // The empty second function is the fallback for an absent key: it does nothing, which leaves the
  // member at its initial value, here `PlanStatus::none`.
  r.custom(
      "plan_status", [&](const json& v) { return read_plan_status(v, m.plan_status); }, [] {});
  r.custom("plan_steps", detail::record_list(plan_step_from_value, m.plan_steps), [] {});
  r.opt_text("goal", m.goal, IfShort::none);
  r.opt_text("goal_id", m.goal_id, IfShort::none);
  // An absent revision reads as 0, a value for which `set_goal` still has a usable number, since
  // it then builds "goal-1".
  r.u32("goal_revision", m.goal_revision, 0);
  // An absent digest is the empty digest of a new conversation, not the reading defaults.
  r.custom("scout_digest", detail::record_value(scout_digest_from_value, m.scout_digest), [] {});
  r.opt_text("official_scheme_id", m.official_scheme_id, IfShort::none);
  r.opt_text("mission_done_when", m.mission_done_when, IfShort::none);
  r.custom("client_ir", detail::record_value(client_ir_from_value, m.client_ir), [] {});
  // Without the key the policy stays at the member's initial value, `milestones`.
  r.custom(
      "plan_sync_policy",
      [&](const json& v) { return read_plan_sync_policy(v, m.plan_sync_policy); }, [] {});
  // This fallback agrees with the value set at the top of the function; change the two together.
  r.boolean("plan_sync_to_cli", m.plan_sync_to_cli, true);
  r.custom("peer_plans", detail::record_list(peer_plan_slot_from_value, m.peer_plans), [] {});
  r.opt_text("active_peer_plan_id", m.active_peer_plan_id, IfShort::none);
  r.text("linked_goal_summary", m.linked_goal_summary, "");
  r.text("goal_status_message", m.goal_status_message, "");
  r.text("goal_blocked_reason", m.goal_blocked_reason, "");
  // Absence stays distinct from false: `nullopt` means that nothing was stated about completion.
  r.opt_boolean("goal_completed", m.goal_completed, IfShort::none);
  if (auto error = r.finish()) return std::unexpected(std::move(*error));
  return m;
}

// The keys are put in byte order by hand, not in the order of the struct's members, so a new key
// has to be inserted at its sorted place.
void write_plan_step(CompactWriter& w, const PlanStep& step) {
  w.begin_object();
  w.key("detail").string_or_null(step.detail);
  w.key("id").string(step.id);
  w.key("status").string(write_step_status(step.status));
  w.key("title").string(step.title);
  w.end_object();
}

void write_peer_plan_slot(CompactWriter& w, const PeerPlanSlot& slot) {
  w.begin_object();
  w.key("completed_steps").number(slot.completed_steps);
  w.key("id").string(slot.id);
  w.key("imported_at").string(slot.imported_at);
  w.key("kind").string(slot.kind);
  w.key("last_sync_at").string(slot.last_sync_at);
  w.key("role").string(slot.role);
  w.key("source").string(slot.source);
  w.key("status").string(slot.status);
  w.key("step_count").number(slot.step_count);
  w.key("summary").string(slot.summary);
  w.end_object();
}

void write_session_memory(CompactWriter& w, const SessionMemory& m) {
  w.begin_object();
  w.key("active_peer_plan_id").string_or_null(m.active_peer_plan_id);
  // A bare `key` call must be followed by exactly one value, which the nested writer supplies.
  w.key("client_ir");
  write_client_ir(w, m.client_ir);
  w.key("goal").string_or_null(m.goal);
  w.key("goal_blocked_reason").string(m.goal_blocked_reason);
  w.key("goal_completed");
  // All three states are written, and the key is present in each: true, false, or null when
  // completion is unknown.
  if (m.goal_completed) {
    w.boolean(*m.goal_completed);
  } else {
    w.null();
  }
  w.key("goal_id").string_or_null(m.goal_id);
  w.key("goal_revision").number(m.goal_revision);
  w.key("goal_status_message").string(m.goal_status_message);
  w.key("linked_goal_summary").string(m.linked_goal_summary);
  w.key("mission_done_when").string_or_null(m.mission_done_when);
  w.key("official_scheme_id").string_or_null(m.official_scheme_id);
  w.key("peer_plans");
  // The element writer's name is overloaded; the streaming form that takes the writer is the one
  // used for each slot.
  zelk::json::write_array(w, m.peer_plans, write_peer_plan_slot);
  w.key("plan").string_or_null(m.plan);
  w.key("plan_status").string(write_plan_status(m.plan_status));
  w.key("plan_steps");
  zelk::json::write_array(w, m.plan_steps, write_plan_step);
  w.key("plan_sync_policy").string(write_plan_sync_policy(m.plan_sync_policy));
  w.key("plan_sync_to_cli").boolean(m.plan_sync_to_cli);
  w.key("scout_digest");
  write_scout_digest(w, m.scout_digest);
  w.end_object();
}

json write_plan_step(const PlanStep& step) {
  // The name passed on means the streaming overload, not this function, so the tree carries the
  // same keys and values as the stored text.
  return zelk::json::written_tree(step, write_plan_step);
}

json write_peer_plan_slot(const PeerPlanSlot& slot) {
  return zelk::json::written_tree(slot, write_peer_plan_slot);
}

json write_session_memory(const SessionMemory& memory) {
  return zelk::json::written_tree(memory, write_session_memory);
}

}  // namespace zelk::conversation

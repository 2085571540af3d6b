#include "conversation/session_memory.h"

#include <array>
#include <nlohmann/json.hpp>

#include "conversation/record_json.h"
#include "json/optional_value.h"
#include "json/record_reader.h"

namespace zelk::conversation {
namespace {

using nlohmann::json;
using json_reader = zelk::json::RecordReader;
using IfShort = json_reader::IfShort;

constexpr std::array<std::string_view, 6> kPlanStatusTexts = {
    "none", "draft", "ready", "executing", "completed", "cancelled"};
constexpr std::array<std::string_view, 5> kStepStatusTexts = {"pending", "in_progress", "completed",
                                                              "skipped", "cancelled"};
constexpr std::array<std::string_view, 3> kPlanSyncPolicyTexts = {"off", "milestones", "always"};

}  // namespace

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
  json_reader r(value, "struct PlanStep", {"id", "title", "status", "detail"});
  r.text("id", step.id);
  r.text("title", step.title);
  r.custom("status", [&](const json& v) { return read_step_status(v, step.status); });
  r.opt_text("detail", step.detail, IfShort::none);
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
  r.text("summary", slot.summary, "");
  r.text("source", slot.source, "");
  r.text("imported_at", slot.imported_at);
  r.text("last_sync_at", slot.last_sync_at);
  if (auto error = r.finish()) return std::unexpected(std::move(*error));
  return slot;
}

std::expected<std::vector<PlanStep>, std::string> read_plan_step_list(const json& value) {
  std::vector<PlanStep> steps;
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
  r.custom(
      "plan_status", [&](const json& v) { return read_plan_status(v, m.plan_status); }, [] {});
  r.custom("plan_steps", detail::record_list(plan_step_from_value, m.plan_steps), [] {});
  r.opt_text("goal", m.goal, IfShort::none);
  r.opt_text("goal_id", m.goal_id, IfShort::none);
  r.u32("goal_revision", m.goal_revision, 0);
  // An absent digest is the empty digest of a new conversation, not the reading defaults.
  r.custom("scout_digest", detail::record_value(scout_digest_from_value, m.scout_digest), [] {});
  r.opt_text("official_scheme_id", m.official_scheme_id, IfShort::none);
  r.opt_text("mission_done_when", m.mission_done_when, IfShort::none);
  r.custom("client_ir", detail::record_value(client_ir_from_value, m.client_ir), [] {});
  r.custom(
      "plan_sync_policy",
      [&](const json& v) { return read_plan_sync_policy(v, m.plan_sync_policy); }, [] {});
  r.boolean("plan_sync_to_cli", m.plan_sync_to_cli, true);
  r.custom("peer_plans", detail::record_list(peer_plan_slot_from_value, m.peer_plans), [] {});
  r.opt_text("active_peer_plan_id", m.active_peer_plan_id, IfShort::none);
  r.text("linked_goal_summary", m.linked_goal_summary, "");
  r.text("goal_status_message", m.goal_status_message, "");
  r.text("goal_blocked_reason", m.goal_blocked_reason, "");
  r.opt_boolean("goal_completed", m.goal_completed, IfShort::none);
  if (auto error = r.finish()) return std::unexpected(std::move(*error));
  return m;
}

json write_plan_step(const PlanStep& step) {
  return json{{"id", step.id},
              {"title", step.title},
              {"status", write_step_status(step.status)},
              {"detail", zelk::json::from_optional(step.detail)}};
}

json write_peer_plan_slot(const PeerPlanSlot& slot) {
  return json{{"id", slot.id},
              {"role", slot.role},
              {"kind", slot.kind},
              {"status", slot.status},
              {"step_count", slot.step_count},
              {"completed_steps", slot.completed_steps},
              {"summary", slot.summary},
              {"source", slot.source},
              {"imported_at", slot.imported_at},
              {"last_sync_at", slot.last_sync_at}};
}

json write_session_memory(const SessionMemory& m) {
  json steps = json::array();
  for (const auto& step : m.plan_steps) steps.push_back(write_plan_step(step));
  json slots = json::array();
  for (const auto& slot : m.peer_plans) slots.push_back(write_peer_plan_slot(slot));
  json out = json::object();
  out["plan"] = zelk::json::from_optional(m.plan);
  out["plan_status"] = write_plan_status(m.plan_status);
  out["plan_steps"] = std::move(steps);
  out["goal"] = zelk::json::from_optional(m.goal);
  out["goal_id"] = zelk::json::from_optional(m.goal_id);
  out["goal_revision"] = m.goal_revision;
  out["scout_digest"] = write_scout_digest(m.scout_digest);
  out["official_scheme_id"] = zelk::json::from_optional(m.official_scheme_id);
  out["mission_done_when"] = zelk::json::from_optional(m.mission_done_when);
  out["client_ir"] = write_client_ir(m.client_ir);
  out["plan_sync_policy"] = write_plan_sync_policy(m.plan_sync_policy);
  out["plan_sync_to_cli"] = m.plan_sync_to_cli;
  out["peer_plans"] = std::move(slots);
  out["active_peer_plan_id"] = zelk::json::from_optional(m.active_peer_plan_id);
  out["linked_goal_summary"] = m.linked_goal_summary;
  out["goal_status_message"] = m.goal_status_message;
  out["goal_blocked_reason"] = m.goal_blocked_reason;
  out["goal_completed"] = m.goal_completed ? json(*m.goal_completed) : json(nullptr);
  return out;
}

}  // namespace zelk::conversation

/*
 * Reads plan steps, tool call ids and lifecycle tool names. All JSON access goes through one
 * helper that answers nothing for a missing or mistyped field, so a badly shaped item raises no
 * type error. The two step readers share the id lookup and the status mapping and differ only in
 * what a missing status does.
 */
#include "agent_state/plan_views.h"

#include <nlohmann/json.hpp>

namespace zelk::agent_state {
namespace {

using conversation::StepStatus;

std::optional<std::string> text_at(const nlohmann::json& item, std::string_view key) {
  // Keys are looked up on objects only; a string, an array or null gives nothing here.
  if (!item.is_object()) return std::nullopt;
  auto it = item.find(key);
  if (it == item.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> step_id(const nlohmann::json& item) {
  // A number under "id" is not text, so step_id is tried next; an empty text counts as found and
  // wins.
  if (auto id = text_at(item, "id")) return id;
  return text_at(item, "step_id");
}

}  // namespace

StepStatus parse_step_status_text(std::string_view text) {
  if (text == "done" || text == "completed") return StepStatus::completed;
  if (text == "skipped") return StepStatus::skipped;
  if (text == "cancelled") return StepStatus::cancelled;
  if (text == "in_progress" || text == "in-progress") return StepStatus::in_progress;
  return StepStatus::pending;
}

std::optional<StepUpdate> parse_step_update_item(const nlohmann::json& item) {
  auto id = step_id(item);
  if (!id) return std::nullopt;
  auto status = text_at(item, "status");
  if (!status) return std::nullopt;
  return StepUpdate{std::move(*id), parse_step_status_text(*status)};
}

std::optional<StepUpdate> parse_envelope_step_update(const nlohmann::json& item) {
  auto id = step_id(item);
  if (!id) return std::nullopt;
  // The empty text matches no status name and so maps to pending.
  return StepUpdate{std::move(*id), parse_step_status_text(text_at(item, "status").value_or(""))};
}

std::vector<std::string> collect_tool_call_ids(const std::vector<nlohmann::json>& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) {
    if (auto id = text_at(item, "tool_call_id")) {
      ids.push_back(std::move(*id));
    } else if (auto plain = text_at(item, "id")) {
      ids.push_back(std::move(*plain));
    }
  }
  return ids;
}

bool is_plan_lifecycle_tool(std::string_view name) {
  // The first two names must match whole; the rest are prefixes, so "zelk_update_plan_step" counts
  // as well.
  return name == "zelk_inspect" || name == "zelk_update_goal" ||
         name.starts_with("zelk_enter_plan") || name.starts_with("zelk_update_plan") ||
         name.starts_with("zelk_exit_plan");
}

std::vector<std::string> filter_plan_lifecycle_tools(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const auto& name : names) {
    if (is_plan_lifecycle_tool(name)) kept.push_back(name);
  }
  return kept;
}

}  // namespace zelk::agent_state

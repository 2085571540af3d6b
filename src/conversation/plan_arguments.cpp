/*
 * Reads plan steps and step updates leniently from JSON arguments. Whole step lists are all or
 * nothing, while updates are read element by element and unusable ones are dropped. An empty array
 * is still a value: it gives an empty list, not none.
 */
#include "conversation/plan_arguments.h"

#include <nlohmann/json.hpp>
#include <string_view>

namespace zelk::conversation {
namespace {

using nlohmann::json;

StepStatus step_status_word(std::string_view word) {
  if (word == "in_progress" || word == "in-progress") return StepStatus::in_progress;
  if (word == "completed" || word == "done") return StepStatus::completed;
  if (word == "skipped") return StepStatus::skipped;
  if (word == "cancelled") return StepStatus::cancelled;
  // Matching is exact, so "Done" ends up here as well as unknown words.
  return StepStatus::pending;
}

const std::string* text_member(const json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

}  // namespace

std::optional<std::vector<PlanStep>> read_plan_steps_value(const json* value) {
  if (value == nullptr || !value->is_array()) return std::nullopt;
  auto steps = read_plan_step_list(*value);
  if (!steps) return std::nullopt;
  return std::move(*steps);
}

std::optional<std::vector<StepUpdate>> read_step_updates(const json* value,
                                                         MissingStepStatus missing_status) {
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<StepUpdate> updates;
  for (const auto& element : *value) {
    if (!element.is_object()) continue;
    const std::string* id = text_member(element, "id");
    // `step_id` is also tried when `id` is present but not a text, such as a number.
    if (id == nullptr) id = text_member(element, "step_id");
    if (id == nullptr) continue;
    const std::string* status = text_member(element, "status");
    // Only a missing or non-text status is skipped here. An unknown word such as "paused" is kept
    // as pending in both modes.
    if (status == nullptr && missing_status == MissingStepStatus::skip) continue;
    updates.push_back({*id, status ? step_status_word(*status) : StepStatus::pending});
  }
  return updates;
}

}  // namespace zelk::conversation

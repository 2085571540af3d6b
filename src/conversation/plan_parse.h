#pragma once
// Reads a plan file back: the host's own rendering and hand-written plans alike. Lines it
// does not recognise are skipped; it never fails.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/session_memory.h"

namespace zelk::conversation {

struct ImportedPlan {
  std::string title;
  PlanStatus status = PlanStatus::draft;
  std::vector<PlanStep> steps;      // ids "imported-1", "imported-2", ...
  std::optional<std::string> body;  // the "## Plan" section, trimmed

  bool operator==(const ImportedPlan&) const = default;
};

ImportedPlan parse_plan_markdown(std::string_view text, std::string_view default_title);

// A "- status:" word, already lower-cased: the exact names, then the loose words
// ("running", "done", "canceled", ...); anything else is draft.
PlanStatus plan_status_word(std::string_view word);

}  // namespace zelk::conversation

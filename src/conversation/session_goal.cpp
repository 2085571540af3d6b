/*
 * Updates the goal fields of a session memory in place. `set_goal` handles the id before the text
 * and fills in a missing id last, so that the generated id uses the revision just counted. Status
 * report and linked summary are stored trimmed, independently of the goal.
 */
#include "conversation/session_goal.h"

#include <limits>

#include "conversation/plan_state.h"
#include "text/blank.h"
#include "text/utf8.h"

namespace zelk::conversation {
namespace {

std::string trimmed(const std::string& text) {
  return std::string(text::trim_whitespace(text));
}

void bump_revision(SessionMemory& memory) {
  if (memory.goal_revision < std::numeric_limits<std::uint32_t>::max()) ++memory.goal_revision;
}

}  // namespace

void set_goal(SessionMemory& memory, const std::optional<std::string>& goal,
              const std::optional<std::string>& goal_id) {
  if (goal_id) {
    if (text::is_blank(*goal_id)) {
      memory.goal_id.reset();
    } else {
      memory.goal_id = trimmed(*goal_id);
    }
  }
  if (!goal) return;
  if (text::is_blank(*goal)) {
    // Clearing an absent goal counts no revision. The id outlives its goal, so a later goal takes
    // it over unless a blank id is passed.
    if (memory.goal) {
      memory.goal.reset();
      bump_revision(memory);
    }
  } else {
    // Compare before assigning; the same text again leaves the revision alone. A first goal at
    // revision 0 counts to 1 and becomes "goal-1".
    if (memory.goal != *goal) bump_revision(memory);
    memory.goal = *goal;
  }
  if (memory.goal && !memory.goal_id) {
    const std::uint32_t n = memory.goal_revision == 0 ? 1 : memory.goal_revision;
    memory.goal_id = "goal-" + std::to_string(n);
  }
}

void set_session_goal_fields(SessionMemory& memory, const std::string& message,
                             const std::optional<std::string>& blocked_reason,
                             std::optional<bool> completed) {
  memory.goal_status_message = trimmed(message);
  memory.goal_blocked_reason = blocked_reason ? trimmed(*blocked_reason) : std::string();
  memory.goal_completed = completed;
}

void set_linked_goal_summary(SessionMemory& memory, const std::string& summary) {
  memory.linked_goal_summary = trimmed(summary);
}

bool has_linked_goal(const SessionMemory& memory) {
  return !text::is_blank(memory.linked_goal_summary);
}

}  // namespace zelk::conversation

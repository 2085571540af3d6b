#pragma once
// The goal fields of a session memory: the goal with its id and revision, the last goal
// status report and the summary of the plan linked to the goal.
#include <optional>
#include <string>

#include "conversation/session_memory.h"

namespace zelk::conversation {

// A given id is stored trimmed (blank clears it), even without a goal. A blank goal clears
// the goal; a different text replaces it; both count one revision, which stops at the u32
// maximum. A goal without an id gets "goal-" and the revision (1 while the revision is 0).
void set_goal(SessionMemory& memory, const std::optional<std::string>& goal,
              const std::optional<std::string>& goal_id);

void set_session_goal_fields(SessionMemory& memory, const std::string& message,
                             const std::optional<std::string>& blocked_reason,
                             std::optional<bool> completed);

void set_linked_goal_summary(SessionMemory& memory, const std::string& summary);
bool has_linked_goal(const SessionMemory& memory);

}  // namespace zelk::conversation

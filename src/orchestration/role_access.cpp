/*
 * Maps a subagent's name to the mode, approval and access it asks for, and turns each of those
 * values into its request text. The functions keep no state, and the returned texts are views of
 * string literals.
 */
#include "orchestration/role_access.h"

#include <string>

#include "text/ascii.h"

namespace zelk::orchestration {

ChildPermissions subagent_role_access(std::string_view subagent) {
  const std::string name = text::ascii_lower(subagent);
  if (name == "plan" || name == "scout" || name == "explore") {
    return {ChildMode::Plan, ChildApproval::Confirm, ChildAccess::Workspace};
  }
  // The one role that gets automatic approval.
  if (name == "verify") return {ChildMode::Agent, ChildApproval::Auto, ChildAccess::Workspace};
  return {ChildMode::Agent, ChildApproval::Confirm, ChildAccess::Workspace};
}

std::string_view child_mode_text(ChildMode mode) {
  switch (mode) {
    case ChildMode::Plan:
      return "plan";
    case ChildMode::Chat:
      return "chat";
    case ChildMode::Agent:
      return "agent";
    case ChildMode::Execute:
      return "execute";
  }
  // Reached only by a value outside the four enumerators, which then reads as agent.
  return "agent";
}

std::string_view child_approval_text(ChildApproval approval) {
  return approval == ChildApproval::Auto ? "auto" : "confirm";
}

std::string_view child_access_text(ChildAccess access) {
  return access == ChildAccess::Full ? "full" : "workspace";
}

}  // namespace zelk::orchestration

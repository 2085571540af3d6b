/*
 * Works out a child agent's permissions by taking minimums over ordered enums. The role's text is
 * parsed first, the role gives a ceiling, and the clamp combines that ceiling with the parent's
 * values and the request. The result depends on the enumerators staying ordered from lowest to
 * highest.
 */
#include "orchestration/child_permissions.h"

#include <algorithm>

#include "text/ascii.h"

namespace zelk::orchestration {
namespace {

// General and Custom share the highest ceiling, so for them only the parent and the request limit
// the child.
ChildPermissions ceiling(SubagentRole role) {
  switch (role) {
    case SubagentRole::Explore:
      return {ChildMode::Plan, ChildApproval::Confirm, ChildAccess::Workspace};
    case SubagentRole::Verify:
      return {ChildMode::Agent, ChildApproval::Auto, ChildAccess::Workspace};
    case SubagentRole::General:
    case SubagentRole::Custom:
      break;
  }
  return {ChildMode::Execute, ChildApproval::Auto, ChildAccess::Full};
}

}  // namespace

SubagentRole parse_subagent_role(std::string_view text) {
  const std::string lower = text::ascii_lower(text);
  if (lower == "explore") return SubagentRole::Explore;
  if (lower == "verify") return SubagentRole::Verify;
  if (lower == "custom") return SubagentRole::Custom;
  return SubagentRole::General;
}

ChildPermissions clamp_child_permissions(SubagentRole role, const ChildPermissions& parent,
                                         const std::optional<ChildPermissions>& requested) {
  const ChildPermissions wanted = requested.value_or(parent);
  const ChildPermissions cap = ceiling(role);
  // An Explore child of an Execute/Auto/Full parent gets Plan/Confirm/Workspace, whatever it
  // requests.
  return {std::min({wanted.mode, cap.mode, parent.mode}),
          std::min({wanted.approval, cap.approval, parent.approval}),
          std::min({wanted.access, cap.access, parent.access})};
}

}  // namespace zelk::orchestration

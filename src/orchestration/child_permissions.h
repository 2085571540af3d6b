#pragma once
// What a child agent may do: its mode, approval policy and file access, each capped by its
// role and by its parent, so a child can inherit or lower its parent's permissions but never
// raise them.
#include <optional>
#include <string_view>

namespace zelk::orchestration {

// Lowest first: the order used for capping (Plan ranks below Chat here).
enum class ChildMode { Plan, Chat, Agent, Execute };
enum class ChildApproval { Confirm, Auto };
enum class ChildAccess { Workspace, Full };
enum class SubagentRole { Explore, Verify, General, Custom };

struct ChildPermissions {
  ChildMode mode = ChildMode::Agent;
  ChildApproval approval = ChildApproval::Confirm;
  ChildAccess access = ChildAccess::Workspace;
  bool operator==(const ChildPermissions&) const = default;
};

// ASCII case-insensitive "explore", "verify", "custom"; anything else is General.
SubagentRole parse_subagent_role(std::string_view text);

// Each component is the lowest of the request (the parent's own when none), the role's
// ceiling and the parent's value.
ChildPermissions clamp_child_permissions(SubagentRole role, const ChildPermissions& parent,
                                         const std::optional<ChildPermissions>& requested);

}  // namespace zelk::orchestration

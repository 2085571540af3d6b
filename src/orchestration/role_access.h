#pragma once
// The permissions a subagent role asks for, and their texts in child turn requests.
#include <string_view>

#include "orchestration/child_permissions.h"

namespace zelk::orchestration {

// After ASCII lower-casing, compared whole: "plan", "scout" and "explore" ask for plan mode
// with confirmation; "verify" for agent mode with automatic approval; any other name for
// agent mode with confirmation. Always workspace access.
ChildPermissions subagent_role_access(std::string_view subagent);

// "plan", "chat", "agent", "execute".
std::string_view child_mode_text(ChildMode mode);
// "confirm", "auto".
std::string_view child_approval_text(ChildApproval approval);
// "workspace", "full".
std::string_view child_access_text(ChildAccess access);

}  // namespace zelk::orchestration

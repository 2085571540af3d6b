#pragma once
// One child agent turn run on behalf of a parent (an orchestration job or a subagent) and
// reported as a job: "orchestration-job" events around it and a job result that never fails.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "orchestration/child_permissions.h"
#include "orchestration/waves.h"
#include "runtime/cancellation.h"
#include "turn/engine.h"

namespace zelk::turn {

// One nested job, lent by its caller for the call (its `run_id` is empty for an ad-hoc
// subagent).
using PoolJob = orchestration::PoolJob;

// Where a child's model requests go. A child always inherits its parent's route: a provider
// or base URL named by a model could send the user's key to any host.
struct NestedJobRoute {
  std::string provider;
  std::optional<std::string> model;
  std::optional<std::string> base_url;
};

struct NestedJobParent {
  NestedJobRoute route;
  // The parent's own permissions; the child never gets more.
  orchestration::ChildPermissions permissions;
};

// The route the latest turn of a parent conversation resolved; none before its first turn.
std::optional<NestedJobRoute> inherited_route(agent_state::AgentHostState& state,
                                              std::string_view parent_conversation_id);

// What the subagent's role asks for, capped by the parent.
orchestration::ChildPermissions child_permissions(std::string_view subagent,
                                                  const orchestration::ChildPermissions& parent);

// Runs the child turn and answers the job result. `workspace_root`, when given, must lie
// inside the current workspace roots; a folder outside them fails the job before its turn.
// Firing `stop` cancels the child turn, its tool processes with it.
nlohmann::json run_nested_agent_job(TurnEngineContext& ctx, const PoolJob& job,
                                    const NestedJobParent& parent,
                                    const std::optional<std::string>& workspace_root,
                                    std::optional<runtime::CancellationToken> stop = std::nullopt);

}  // namespace zelk::turn

// Peer plans and goals. The three plan lifecycle tools have no schema of their own.
#include "tools/schema_builder.h"
#include "tools/schema_families.h"

namespace zelk::tools::families {

// Gives the schema of a plan or goal tool, and nothing for the plan lifecycle tools, which then
// get the generic parameters.
std::optional<ToolSchema> plan_tools(ToolName tool) {
  using enum Need;
  switch (tool) {
    // Both parameters may be left out, so the required list is empty and the description has to
    // say what a missing session_id means.
    case ToolName::ImportCliPlan:
      return schema_of({
          {"session_id", kString, Optional,
           "External session id to import from; omit for the most recent"},
          {"role", kString, Optional, "Peer role label (codex/claude/morvek/grok)"},
      });
    case ToolName::SyncPlanToCli:
      return schema_of({{"message", kString, Optional,
                         "Plan-sync text to inject (defaults to the current plan summary)"}});
    case ToolName::ListPeerPlans:
    case ToolName::GoalVerify:
      return no_parameters();
    case ToolName::ActivatePeerPlan:
      return schema_of({{"id", kString, Required, "Peer plan slot id to activate"}});
    // Param has no field for a list of allowed values, so the three policies are spelled out in
    // the description while the type stays a plain string.
    case ToolName::SetPlanSyncPolicy:
      return schema_of({
          {"policy", kString, Required, "off | milestones | always"},
          {"peer", kString, Optional, "Optional peer role to scope the policy to"},
      });
    case ToolName::LinkPlanToGoal:
      return schema_of(
          {{"direction", kString, Optional, "auto|plan_to_goal|goal_to_plan (default auto)"}});
    // One tool reports progress, completion or a blocker; since no single parameter fits all three
    // uses, none is required.
    case ToolName::UpdateGoal:
      return schema_of({
          {"message", kString, Optional, "Short progress update"},
          {"completed", kBoolean, Optional, "Mark goal fully achieved"},
          {"blocked_reason", kString, Optional,
           "If stuck after repeated failures, explain the blocker"},
      });
    default:
      return std::nullopt;
  }
}

}  // namespace zelk::tools::families

// Orchestration packs, subagents, skills, MCP resources and prompts, automations, the inbox
// and the task timeline. The supervisor tools, zelk_mcp_call_tool, zelk_ask_user and
// zelk_judge_eval have no schema of their own.
#include "tools/schema_builder.h"
#include "tools/schema_families.h"

namespace zelk::tools::families {

namespace {
// Names zelk_mcp_list, which is not a tool; kept word for word because models were given it,
// and a call of it is answered as an unknown tool.
constexpr std::string_view kServerFromList = "MCP server id (from zelk_mcp_list)";
}  // namespace

// Gives the schema of an orchestration, skill, MCP resource or prompt, automation or inbox tool,
// and nullopt for the rest, so that the caller falls back on the generic parameters.
std::optional<ToolSchema> supervisor_tools(ToolName tool) {
  using enum Need;
  switch (tool) {
    // One tool carries five actions with different needs: template goes with start, templates with
    // chain, run_id with retry and export. A required list cannot depend on the action, so every
    // parameter is optional and the descriptions say which action each belongs to.
    case ToolName::RunWorkflow:
      return schema_of({
          {"action", kString, Optional, "start | list | retry | export | chain (default start)"},
          {"template", kString, Optional,
           "Template id for action=start: pr-review | deep-research | codebase-audit | "
           "security-quick | custom JSON id"},
          {"templates", kString, Optional,
           "Comma-separated template ids for action=chain (e.g. security-quick,pr-review)"},
          {"target", kString, Optional, "Diff/topic/focus for the pack (optional)"},
          {"budget", kInteger, Optional, "Optional agent budget (1-32; default from template)"},
          {"run_id", kString, Optional, "Run id or unique prefix for retry/export"},
      });
    // Only name and prompt are required. The descriptions of provider, model, base_url and
    // workspace_root tell the model that leaving them out means taking the parent's value, so a
    // call with the two required names is complete.
    case ToolName::SpawnSubagent:
      return schema_of({
          {"name", kString, Required, "Subagent name: Explore, Plan, Verify, or General"},
          {"prompt", kString, Required, "Focused task for the subagent"},
          {"isolation", kString, Optional, "Optional: none | worktree"},
          {"provider", kString, Optional,
           "Optional: inherit the parent turn's provider when omitted"},
          {"model", kString, Optional, "Optional: inherit the parent turn's model when omitted"},
          {"base_url", kString, Optional,
           "Optional: inherit the parent turn's base_url when omitted"},
          {"workspace_root", kString, Optional,
           "Optional: workspace root for the child (inherits the parent workspace when "
           "omitted)"},
      });
    case ToolName::InvokeSkill:
      return schema_of({
          {"name", kString, Required, "Skill name from the Available Skills catalog"},
          {"query", kString, Optional, "Task-specific instructions for the skill"},
      });
    // Listing resources and listing prompts both need just the server, so they share one schema
    // and its description.
    case ToolName::McpResources:
    case ToolName::McpPrompts:
      return schema_of({{"server", kString, Required, kServerFromList}});
    case ToolName::McpResourceRead:
      return schema_of({
          {"server", kString, Required, "MCP server id"},
          {"uri", kString, Required, "Resource URI (from zelk_mcp_resources)"},
      });
    // arguments is the one parameter here typed as an object. Param cannot describe nested
    // properties, so the schema does not say which keys a prompt expects.
    case ToolName::McpPromptGet:
      return schema_of({
          {"server", kString, Required, "MCP server id"},
          {"name", kString, Required, "Prompt name (from zelk_mcp_prompts)"},
          {"arguments", kObject, Optional, "Prompt arguments"},
      });
    // These take no arguments and say so with an empty schema; falling through to the default
    // would offer them with the generic parameters instead.
    case ToolName::AutomationList:
    case ToolName::AutomationRuns:
    case ToolName::InboxAudit:
    case ToolName::TaskTimeline:
      return no_parameters();
    default:
      return std::nullopt;
  }
}

}  // namespace zelk::tools::families

// The agent mesh and the sessions of other vendors' command-line agents.
#include "tools/schema_builder.h"
#include "tools/schema_families.h"

namespace zelk::tools::families {

// Tools that share a case label share the whole schema, so splitting a label is the way to change
// the parameters of one of them alone.
std::optional<ToolSchema> mesh_tools(ToolName tool) {
  using enum Need;
  switch (tool) {
    // These tools declare that they take nothing, which differs from nullopt: that would offer
    // them with the generic parameters.
    case ToolName::MeshStatus:
    case ToolName::MeshListPeers:
    case ToolName::MeshListTasks:
    case ToolName::MeshLoopTick:
    case ToolName::MeshLoopStop:
    case ToolName::MeshTimeline:
      return no_parameters();
    case ToolName::MeshBoardMessages:
    case ToolName::MeshDispatchLog:
      return schema_of({{"limit", kInteger, Optional, "Max entries to return"}});
    // peer is listed first but is optional, so the required list holds just "task".
    case ToolName::MeshDispatchTask:
      return schema_of({
          {"peer", kString, Optional, "Target peer id; omit for auto-select"},
          {"task", kString, Required, "Task description for the peer"},
          {"context", kString, Optional, "Optional working context / repo notes"},
      });
    // Completing and failing use the same schema, so the completing tool is offered reason too;
    // its description marks it as meant for the fail path.
    case ToolName::MeshCompleteTask:
    case ToolName::MeshFailTask:
      return schema_of({
          {"task_id", kString, Required, "Mesh task id"},
          {"evidence", kString, Optional, "Evidence summary or path"},
          {"reason", kString, Optional, "Failure reason (fail path)"},
      });
    // Here evidence is required, unlike in the completing and failing tools above.
    case ToolName::MeshValidateEvidence:
      return schema_of({
          {"task_id", kString, Required, "Mesh task id"},
          {"evidence", kString, Required, "Evidence to validate"},
      });
    case ToolName::MeshLoopStart:
      return schema_of({{"interval_ms", kInteger, Optional, "Tick interval (ms)"}});
    case ToolName::MeshReadPeer:
      return schema_of(
          {{"target", kString, Optional, "Peer role, name, or terminal surface id/title"}});
    // target may be omitted, and its description says what happens then; message is the one
    // required name.
    case ToolName::MeshDispatch:
    case ToolName::MeshHandoff:
      return schema_of({
          {"target", kString, Optional,
           "Target peer / terminal title; omit to send to the single running terminal"},
          {"message", kString, Required, "Text to send into the terminal"},
          {"skip_running", kBoolean, Optional, "Skip busy peers (default true)"},
      });
    // schema_of writes only a type and a description, so the default of 16, the maximum of 100 and
    // the provider names reach the model as text and are not constraints of the schema.
    case ToolName::CliSessionList:
      return schema_of({
          {"limit", kInteger, Optional, "Max sessions (default 16, max 100)"},
          {"provider", kString, Optional,
           "Optional provider filter: codex | claude-code | morvek | grok"},
      });
    case ToolName::CliSessionRead:
      return schema_of({
          {"session_id", kString, Required, "Session path or id from zelk_cli_session_list"},
          {"max_chars", kInteger, Optional, "Max excerpt chars (default 12000)"},
      });
    case ToolName::CliSessionInject:
      return schema_of({
          {"session_id", kString, Required, "Session id from zelk_cli_session_list"},
          {"prompt", kString, Required, "Text to inject into the live CLI session"},
      });
    default:
      return std::nullopt;
  }
}

}  // namespace zelk::tools::families

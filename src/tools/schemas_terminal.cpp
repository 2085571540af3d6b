// Terminal input, commands, listing and reading. The workspace and surface tools have no
// schema of their own.
#include "tools/schema_builder.h"
#include "tools/schema_families.h"

namespace zelk::tools::families {

// Answers for the terminal tools that have a case here; workspace and surface tools reach the
// default and get nullopt.
std::optional<ToolSchema> terminal_tools(ToolName tool) {
  using enum Need;
  switch (tool) {
    case ToolName::TerminalSend:
      return schema_of({{"text", kString, Required, "Text to send to the focused terminal"}});
    case ToolName::TerminalExec:
      return schema_of(
          {{"command", kString, Required, "Shell command to run once and return its output"}});
    case ToolName::TerminalSendKey:
      return schema_of({{"key", kString, Required, "Key or chord, e.g. enter | ctrl+c"}});
    // Declares no parameters at all, which keeps the generic ones away from this tool.
    case ToolName::TerminalList:
      return no_parameters();
    // Neither parameter is required; the limits on lines are only told to the model, not expressed
    // as schema constraints.
    case ToolName::TerminalRead:
      return schema_of({
          {"surface_id", kString, Optional, "Terminal pane id from zelk_terminal_list"},
          {"lines", kInteger, Optional, "Max lines (default 80, max 200)"},
      });
    default:
      return std::nullopt;
  }
}

}  // namespace zelk::tools::families

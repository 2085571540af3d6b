#pragma once
// The gate that grades every tool in every conversation mode. The catalogue offers what is not
// Forbidden; the tool runner runs Safe calls at once, holds Confirm calls for approval and
// refuses Forbidden ones. Both use this one function, so they never disagree.
#include <string_view>

#include "conversation/records.h"
#include "tools/names.h"

namespace zelk::tools {

enum class ToolGrade { Safe, Confirm, Forbidden };

ToolGrade tool_grade_for_mode(ToolName tool, conversation::ConversationMode mode);

// "safe", "confirm" or "forbidden": the grade as an invocation record carries it.
std::string_view tool_grade_text(ToolGrade grade);

// The three fixed sets the gate sorts tools into.
bool is_read_only_tool(ToolName tool);
bool is_mutating_tool(ToolName tool);

// The MCP tools: each call starts a configured server, which a cloned repository's
// .mcp.json may name, so in Agent mode each waits for approval like a mutating tool.
bool starts_mcp_server(ToolName tool);

}  // namespace zelk::tools

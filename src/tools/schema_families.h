#pragma once
// One schema table per tool family, each in a file of its own. Each answers for the tools of
// its family that declare a schema, and gives nothing for every other tool.
#include <optional>

#include "tools/schema.h"

namespace zelk::tools::families {

std::optional<ToolSchema> file_tools(ToolName tool);        // read, write, edit, list, search
std::optional<ToolSchema> terminal_tools(ToolName tool);    // terminals, workspaces, surfaces
std::optional<ToolSchema> git_tools(ToolName tool);         // git, lint, pull request, context
std::optional<ToolSchema> desktop_tools(ToolName tool);     // desktop computer use
std::optional<ToolSchema> browser_tools(ToolName tool);     // browser surfaces
std::optional<ToolSchema> service_tools(ToolName tool);     // web, media, docs, devices, canvases
std::optional<ToolSchema> mesh_tools(ToolName tool);        // mesh and command-line sessions
std::optional<ToolSchema> plan_tools(ToolName tool);        // plans, goals and peer plans
std::optional<ToolSchema> supervisor_tools(ToolName tool);  // supervisor, subagents, MCP, ...

}  // namespace zelk::tools::families

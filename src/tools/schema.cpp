/*
 * Asks the family tables one after another and returns the first schema given, so if two tables
 * answered for the same tool, the one earlier in kFamilies would win.
 */
#include "tools/schema.h"

#include "tools/schema_families.h"

namespace zelk::tools {

std::optional<ToolSchema> tool_parameters_schema(ToolName tool) {
  using Family = std::optional<ToolSchema> (*)(ToolName);
  static constexpr Family kFamilies[] = {
      families::file_tools,    families::terminal_tools, families::git_tools,
      families::desktop_tools, families::browser_tools,  families::service_tools,
      families::mesh_tools,    families::plan_tools,     families::supervisor_tools,
  };
  for (Family family : kFamilies) {
    if (auto schema = family(tool)) return schema;
  }
  return std::nullopt;
}

}  // namespace zelk::tools

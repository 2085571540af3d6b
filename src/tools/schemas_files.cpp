// Reading, writing, editing, listing, searching and globbing files, and opening one in the
// editor. zelk_apply_diff has no schema of its own.
#include "tools/schema_builder.h"
#include "tools/schema_families.h"

namespace zelk::tools::families {

namespace {
// One text for the four tools that name a single file; the listing and glob tools take a directory
// and describe it themselves.
constexpr std::string_view kFilePath = "Workspace-relative or absolute file path";
}

std::optional<ToolSchema> file_tools(ToolName tool) {
  using enum Need;
  switch (tool) {
    // Both tools share one schema, so a parameter added for reading would be offered for opening
    // as well.
    case ToolName::ReadFile:
    case ToolName::OpenFile:
      return schema_of({{"path", kString, Required, kFilePath}});
    case ToolName::WriteFile:
      return schema_of({
          {"path", kString, Required, kFilePath},
          {"content", kString, Required, "Full file contents to write"},
      });
    // The required list comes out as path, old_string, new_string; replace_all is a property only,
    // and its default is stated just in the text.
    case ToolName::EditFile:
      return schema_of({
          {"path", kString, Required, kFilePath},
          {"old_string", kString, Required, "Exact text to replace"},
          {"new_string", kString, Required, "Replacement text"},
          {"replace_all", kBoolean, Optional, "Replace every occurrence (default false)"},
      });
    case ToolName::ListFiles:
      return schema_of(
          {{"path", kString, Optional, "Directory path (defaults to the workspace root)"}});
    case ToolName::SearchFiles:
      return schema_of({{"query", kString, Required, "Text to search for"}});
    case ToolName::Glob:
      return schema_of({
          {"pattern", kString, Required, "Glob pattern, e.g. **/*.ts"},
          {"path", kString, Optional, "Optional base directory"},
      });
    // Also where zelk_apply_diff lands, which leaves it with the generic parameters.
    default:
      return std::nullopt;
  }
}

}  // namespace zelk::tools::families

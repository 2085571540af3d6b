/*
 * Settles which workspace root a command works on: one given in the arguments comes first, then
 * the project path of the active workspace, else an invalid-argument error.
 */
#include <nlohmann/json.hpp>

#include "core/workspace_ops.h"
#include "json/args.h"
#include "semantic/handlers.h"

namespace zelk::semantic {

protocol::Result<std::string> resolve_semantic_root(core::CoreService& core,
                                                    const nlohmann::json& args) {
  if (auto given =
          json::arg_string_any(args, {"workspace_root", "workspaceRoot", "root", "path"})) {
    return std::move(*given);
  }
  auto workspaces = core::list_workspaces(core);
  if (!workspaces) return std::unexpected(workspaces.error());
  for (const auto& row : *workspaces) {
    if (!row.active) continue;
    if (row.project_path) return *row.project_path;
    // The first active row decides; without a project path it leads to the error below.
    break;
  }
  return std::unexpected(
      protocol::Error::invalid_argument("workspace_root required (no active project path)"));
}

}  // namespace zelk::semantic

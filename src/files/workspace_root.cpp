/*
 * Turns a workspace choice into a description of its project folder. The workspace list comes from
 * the core, one entry is picked by its handle or by its active flag, and its stored project path
 * goes through the files service before it is reported.
 */
#include "files/workspace_root.h"

#include <algorithm>

#include "core/workspace_ops.h"
#include "files/path_ops.h"
#include "files/service.h"
#include "text/utf8.h"

namespace zelk::files {

protocol::Answer workspace_root_info(FilesService& service,
                                     const std::optional<std::string>& handle) {
  auto summaries = core::list_workspaces(service.core());
  if (!summaries) return std::unexpected(std::move(summaries.error()));

  auto chosen = std::find_if(summaries->begin(), summaries->end(), [&](const auto& summary) {
    return handle ? summary.handle == *handle : summary.active;
  });
  if (chosen == summaries->end()) {
    if (handle)
      return std::unexpected(protocol::Error::not_found("workspace not found: " + *handle));
    return nlohmann::json{{"empty", true},
                          {"is_git", false},
                          {"name", nullptr},
                          {"path", nullptr},
                          {"workspace", nullptr}};
  }
  // A project path that was never set and one made only of whitespace end in the same conflict
  // error.
  const std::string project = chosen->project_path.value_or("");
  if (text::trim_whitespace(project).empty()) {
    return std::unexpected(protocol::Error::conflict(
        "workspace " + chosen->handle + " has no project_path; open a project folder first"));
  }
  auto resolved = service.resolve(project);
  if (!resolved) return std::unexpected(resolved.error());
  // Only the folder itself is tested for a .git entry, so a project in a subfolder of a repository
  // reports false here.
  return nlohmann::json{{"is_git", path_exists(*resolved + "/.git")},
                        {"name", chosen->name},
                        {"path", *resolved},
                        {"workspace", chosen->handle}};
}

}  // namespace zelk::files

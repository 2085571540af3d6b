/*
 * Turns workspace commands into calls on the workspace operations, and their results into JSON
 * answers. Handlers check that needed arguments are present before they touch a workspace, and
 * hand the core's errors on unchanged. add_workspace_commands binds them all to one shared core.
 * Create and close also refresh the workspace roots, since they change which project folders are
 * in use. The folder check stands apart: it looks only at the file system and needs no core.
 */
#include "core/workspace_commands.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/service.h"
#include "core/shell_args.h"
#include "core/workspace_ops.h"
#include "json/args.h"
#include "services/path_policy.h"
#include "text/utf8.h"

namespace zelk::core {

using protocol::Answer;
namespace {

namespace fs = std::filesystem;
using json::arg_string_any;
using json::required;

nlohmann::json to_answer(const core::WorkspaceSummary& summary) {
  return workspace::to_json(summary);
}

// Serves handlers with nothing left to do after the core call; create unwraps its result itself
// because it refreshes the roots in between.
Answer summary_answer(core::Result<core::WorkspaceSummary> summary) {
  if (!summary) return std::unexpected(std::move(summary.error()));
  return to_answer(*summary);
}

// Only presence is checked here, under either key; a malformed handle is refused later, when the
// operation parses it.
auto handle_arg(const nlohmann::json& args) {
  return required(arg_string_any(args, {"workspace", "handle"}), "workspace handle required");
}

Answer workspace_list(const nlohmann::json&, CoreService& core) {
  auto list = core::list_workspaces(core);
  if (!list) return std::unexpected(list.error());
  // Starts as an array because a default json value is null, so having no workspaces answers []
  // and not null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& summary : *list) out.push_back(to_answer(summary));
  return out;
}

Answer workspace_create(const nlohmann::json& args, CoreService& core) {
  const std::string name = json::or_default(arg_string_any(args, {"name"}), "Workspace");
  const auto project_path = arg_string_any(args, {"projectPath", "project_path"});
  auto summary = core::create_workspace_cmd(core, name, project_path);
  if (!summary) return std::unexpected(summary.error());
  core.refresh_workspace_roots();
  return to_answer(*summary);
}

Answer workspace_rename(const nlohmann::json& args, CoreService& core) {
  auto handle = handle_arg(args);
  if (!handle) return std::unexpected(handle.error());
  auto name = required(arg_string_any(args, {"name"}), "name required");
  if (!name) return std::unexpected(name.error());
  return summary_answer(core::rename_workspace(core, *handle, std::move(*name)));
}

Answer workspace_select(const nlohmann::json& args, CoreService& core) {
  auto handle = handle_arg(args);
  if (!handle) return std::unexpected(handle.error());
  return summary_answer(core::select_workspace(core, *handle));
}

// Moves the selection `step` places along the sorted list, wrapping at both ends.
Answer step_workspace_selection(CoreService& core, int step) {
  auto list = core::list_workspaces(core);
  if (!list) return std::unexpected(list.error());
  if (list->empty()) return std::unexpected("no workspaces");
  // Signed, because an unsigned count would turn current - 1 into a huge number before the %.
  const auto count = static_cast<long>(list->size());
  long current = 0;
  for (long i = 0; i < count; ++i) {
    if ((*list)[static_cast<std::size_t>(i)].active) {
      current = i;
      break;
    }
  }
  // In C++ the result of % takes the sign of the left side, so count is added before the second %.
  // With 3 workspaces, index 0 and step -1: -1 % 3 is -1, plus 3 is 2, the last one. Index 2 and
  // step +1 gives 3 % 3 = 0, the first.
  const long target = ((current + step) % count + count) % count;
  return summary_answer(
      core::select_workspace(core, (*list)[static_cast<std::size_t>(target)].handle));
}

Answer workspace_next(const nlohmann::json&, CoreService& core) {
  return step_workspace_selection(core, +1);
}

Answer workspace_previous(const nlohmann::json&, CoreService& core) {
  return step_workspace_selection(core, -1);
}

Answer workspace_close(const nlohmann::json& args, CoreService& core) {
  auto handle = handle_arg(args);
  if (!handle) return std::unexpected(handle.error());
  auto closed = core::close_workspace_cmd(core, *handle);
  // A close that failed after the workspace left memory still takes its folder out of
  // the roots.
  core.refresh_workspace_roots();
  if (!closed) return std::unexpected(closed.error());
  return true;
}

Answer workspace_snapshot(const nlohmann::json& args, CoreService& core) {
  auto handle = handle_arg(args);
  if (!handle) return std::unexpected(handle.error());
  auto text = core::export_workspace_snapshot(core, *handle);
  if (!text) return std::unexpected(text.error());
  // Answers the snapshot as one JSON string, not as an object, so the receiver has to parse it
  // again.
  return nlohmann::json(std::move(*text));
}

Answer workspace_validate_path_cmd(const nlohmann::json& args, CoreService&) {
  return validate_workspace_path(args);
}

}  // namespace

Answer validate_workspace_path(const nlohmann::json& args) {
  const std::string given = json::or_default(arg_string_any(args, {"path"}), "");
  const std::string trimmed(text::trim_whitespace(given));
  if (trimmed.empty()) return std::unexpected("path cannot be empty");

  // The system calls stop at a NUL byte, so such a text would be checked as a different,
  // shorter path; no entry can have that name.
  if (trimmed.find('\0') != std::string::npos) {
    return std::unexpected("path does not exist: " + trimmed);
  }
  // Follows links, so a link to a folder passes. The error_code overloads report through ec
  // instead of throwing; a status that fails for another reason, such as denied access to a
  // parent, is answered like a missing entry.
  std::error_code ec;
  const fs::file_status status = fs::status(trimmed, ec);
  if (ec || !fs::exists(status)) return std::unexpected("path does not exist: " + trimmed);
  if (!fs::is_directory(status)) return std::unexpected("path is not a directory: " + trimmed);

  // Resolves links, so the name comes from the real folder: a link /tmp/w to /srv/app is named
  // app.
  const fs::path canonical = fs::canonical(trimmed, ec);
  if (ec) return std::unexpected("canonicalize: " + ec.message());
  // Opened only to learn whether the folder can be read; no entry is used.
  fs::directory_iterator listing(canonical, ec);
  if (ec) return std::unexpected("cannot read directory: " + ec.message());

  // Has its own error code because a failed look for .git only leaves is_git false and does not
  // refuse the folder. A .git file counts as well as a .git folder.
  std::error_code git_ec;
  const bool is_git = fs::exists(canonical / ".git", git_ec);
  std::string name = services::path_display(canonical.filename());
  // The file system root has no filename, so / is named workspace.
  if (name.empty()) name = "workspace";
  return nlohmann::json{
      {"is_git", is_git},
      {"name", name},
      {"path", core::normalize_shell_path(services::path_display(canonical))},
  };
}

void add_workspace_commands(protocol::CommandTable& table,
                            const std::shared_ptr<core::CoreService>& core) {
  table.add("workspace_list", protocol::bind(core, workspace_list));
  table.add("workspace_create", protocol::bind(core, workspace_create));
  table.add("workspace_rename", protocol::bind(core, workspace_rename));
  table.add("workspace_select", protocol::bind(core, workspace_select));
  table.add("workspace_next", protocol::bind(core, workspace_next));
  table.add("workspace_previous", protocol::bind(core, workspace_previous));
  table.add("workspace_close", protocol::bind(core, workspace_close));
  table.add("workspace_snapshot", protocol::bind(core, workspace_snapshot));
  table.add("workspace_validate_path", protocol::bind(core, workspace_validate_path_cmd));
}

}  // namespace zelk::core

#pragma once
// Operations on whole workspaces: create (with or without its first running shell),
// rename, select, close, list, and snapshot export and import. Each works on the manager
// under its lock, keeps the store in step, and answers a summary or a plain result.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/service.h"
#include "core/shell_args.h"
#include "workspace/model.h"
#include "workspace/summary.h"

namespace zelk::core {

using workspace::WorkspaceSummary;

// The summary answered for a workspace: its handle, name, project folder in display form
// (none when that is empty) and whether it is the active one.
WorkspaceSummary summarize_workspace(const workspace::Workspace& workspace, bool active);

// A project path given (blank counts as none) must be an existing folder, else the answer is
// "project path is not a folder: <path>" and nothing is made; so for every create below.
Result<WorkspaceSummary> create_workspace(CoreService& service, std::string name,
                                          std::optional<std::string> project_path);

// Why creating a workspace with its first shell failed, and whether the attempt left a
// workspace behind (it does unless the shell failed to start and the roll-back worked).
struct CreateFailure {
  protocol::Error error;
  std::optional<text::Uuid> left_behind;
};

// Creates the workspace and starts its first terminal; when the shell cannot start the
// workspace is removed again.
std::expected<WorkspaceSummary, CreateFailure> create_workspace_with_terminal(
    CoreService& service, std::string name, std::optional<std::string> project_path,
    std::optional<TerminalSpawnSpec> spec);

// The create the front end asks for: with its first shell when that starts; otherwise the
// workspace is made again without a running shell, unless the first attempt already left
// one behind, which is then saved and answered. The first attempt's error is only logged.
Result<WorkspaceSummary> create_workspace_cmd(CoreService& service, std::string name,
                                              std::optional<std::string> project_path);

Result<WorkspaceSummary> rename_workspace(CoreService& service, std::string_view handle,
                                          std::string name);
Result<WorkspaceSummary> select_workspace(CoreService& service, std::string_view handle);
// Closes the workspace in memory and removes its stored row; its shells are not touched.
Result<void> close_workspace(CoreService& service, std::string_view handle);
// The close the front end asks for: the workspace goes, and with it every shell it ran.
Result<void> close_workspace_cmd(CoreService& service, std::string_view handle);
// Sorted by name, then by handle, both byte for byte.
Result<std::vector<WorkspaceSummary>> list_workspaces(CoreService& service);
// The summary of one workspace as it stands now.
Result<WorkspaceSummary> workspace_summary(CoreService& service, const text::Uuid& workspace);
Result<std::string> export_workspace_snapshot(CoreService& service, std::string_view handle);
Result<WorkspaceSummary> import_workspace_snapshot(CoreService& service, std::string_view text);
// The exported snapshot of one workspace as a JSON value, its terminals' output captured
// first. Never fails: {"raw": text} when the export does not parse, {"panes": [],
// "surfaces": []} when there is nothing to export.
nlohmann::json snapshot_workspace_value(CoreService& service, std::string_view handle);

}  // namespace zelk::core

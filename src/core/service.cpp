#include "core/service.h"

#include <system_error>
#include <thread>

#include "core/app_state.h"
#include "core/handles.h"
#include "core/workspace_rows.h"
#include "terminal/service.h"
#include "workspace/snapshot.h"

namespace zelk::core {

CoreService::CoreService(std::shared_ptr<services::HostServices> services,
                         ProfileDiscovery discover)
    : services_(std::move(services)),
      terminals_(terminal::default_terminal_service()),
      discover_(discover ? std::move(discover)
                         : ProfileDiscovery(terminal::discover_profiles_with_override)),
      pending_resize_saves_(std::make_unique<ResizeSaves>(
          [this](const text::Uuid& workspace) { return persist_workspace(workspace); },
          pool_delayed_calls())) {
  services_->path_policy().follow_workspaces([this] { return workspace_project_paths(); });
}

// Sessions end with the terminal service, which this object owns. Ending them (joining each
// session's thread, freeing its buffers) and closing the store (its last checkpoint and sync)
// need nothing of each other, and with hundreds of shells each takes milliseconds of a
// host's close: they run side by side.
CoreService::~CoreService() {
  services_->path_policy().stop_following_workspaces();
  pending_resize_saves_.reset();  // no debounced save may start meanwhile
  std::thread ending_terminals;
  try {
    ending_terminals =
        std::thread([terminals = std::move(terminals_)]() mutable { terminals.reset(); });
  } catch (const std::system_error&) {
    // No thread to spare: the terminals ended here, with the callable that could not start.
  }
  // The listener holds the host's services too: it goes with them, or the store would close
  // only after the terminals.
  closed_listener_ = nullptr;
  services_.reset();
  if (ending_terminals.joinable()) ending_terminals.join();
}

ManagerGuard CoreService::lock_workspace_manager() {
  return ManagerGuard(std::unique_lock(manager_mutex_), manager_);
}

std::unique_lock<std::mutex> CoreService::take_save_order() {
  std::unique_lock order(save_order_mutex_, std::try_to_lock);
  if (!order.owns_lock()) {
    if (save_seams_.waiting) save_seams_.waiting();
    order.lock();
  }
  return order;
}

namespace {

// The stored form of a workspace; fails when the workspace breaks a limit of its snapshot.
Result<WorkspaceRow> row_of(const workspace::Workspace& w) {
  WorkspaceRow row;
  row.id = w.id;
  row.name = w.name;
  row.project_path = w.project_path;
  row.created_at = text::format_rfc3339(w.metadata.created_at);
  row.updated_at = text::format_rfc3339(w.metadata.updated_at);
  auto snapshot = workspace::write_workspace_snapshot_json(w);
  if (!snapshot) return std::unexpected(snapshot.error());
  row.state_json = std::move(*snapshot);
  return row;
}

}  // namespace

Result<void> CoreService::persist_workspace(const text::Uuid& workspace_id, store::SaveSync sync) {
  auto store = store_handle();
  if (!store) return {};

  auto order = take_save_order();
  WorkspaceRow row;
  {
    auto manager = lock_workspace_manager();
    auto workspace = manager->get_workspace(workspace_id);
    if (!workspace) return std::unexpected(workspace.error().to_string());
    auto written = row_of(**workspace);
    if (!written) return std::unexpected(written.error());
    row = std::move(*written);
  }
  if (save_seams_.copy_taken) save_seams_.copy_taken();
  if (auto saved = save_workspace_row(*store, row, sync); !saved) {
    return std::unexpected(saved.error().to_string());
  }
  return {};
}

Result<void> CoreService::change_workspace(const text::Uuid& workspace_id,
                                           const WorkspaceEdit& edit) {
  auto order = take_save_order();
  auto manager = lock_workspace_manager();
  auto before = manager->checkpoint(workspace_id);
  auto changed = edit(*manager);
  if (!changed) return std::unexpected(changed.error());
  if (!*changed) return {};
  return keep_or_roll_back(std::move(manager), std::move(before));
}

Result<text::Uuid> CoreService::add_workspace(const WorkspaceMaker& make) {
  auto order = take_save_order();
  auto manager = lock_workspace_manager();
  // The new id is not known yet: the checkpoint holds the selection and no workspace.
  auto before = manager->checkpoint(text::Uuid::nil());
  auto made = make(*manager);
  if (!made) return std::unexpected(made.error());
  before.workspace_id = *made;
  if (auto kept = keep_or_roll_back(std::move(manager), std::move(before)); !kept) {
    return std::unexpected(kept.error());
  }
  return *made;
}

Result<void> CoreService::keep_or_roll_back(ManagerGuard manager,
                                            workspace::WorkspaceManager::Checkpoint before) {
  WorkspaceChangeWrite change{before.workspace_id, std::nullopt, std::nullopt};
  if (auto w = manager->get_workspace(before.workspace_id)) {
    auto row = row_of(**w);
    if (!row) {
      manager->roll_back(std::move(before));
      return std::unexpected(row.error());
    }
    change.row = std::move(*row);
  }
  if (manager->active_workspace() != before.active) change.active = manager->active_workspace();
  auto store = store_handle();
  if (!store) return {};
  manager.unlock();

  if (save_seams_.copy_taken) save_seams_.copy_taken();
  auto written = write_workspace_change(*store, change);
  if (written) return {};
  // The save order is still held, so no other change was saved on top of this one.
  lock_workspace_manager()->roll_back(std::move(before));
  return std::unexpected(written.error().to_string());
}

Result<void> CoreService::save_active_workspace_id() {
  auto store = store_handle();
  if (!store) return {};
  auto order = take_save_order();
  std::optional<text::Uuid> active;
  {
    auto manager = lock_workspace_manager();
    active = manager->active_workspace();
  }
  if (auto saved = set_active_workspace_id(*store, active); !saved) {
    return std::unexpected(saved.error().to_string());
  }
  return {};
}

Result<void> CoreService::delete_workspace_row(const text::Uuid& workspace_id) {
  auto store = store_handle();
  if (!store) return {};
  auto order = take_save_order();
  if (auto deleted = core::delete_workspace_row(*store, workspace_id); !deleted) {
    return std::unexpected(deleted.error().to_string());
  }
  return {};
}

Result<std::string> CoreService::require_active_workspace(
    const std::optional<std::string>& handle) {
  if (handle) {
    if (auto id = parse_workspace_handle(*handle); !id) return std::unexpected(id.error());
    return *handle;
  }
  auto manager = lock_workspace_manager();
  if (auto active = manager->active_workspace()) return workspace_handle(*active);
  return std::unexpected("an active workspace is required");
}

void CoreService::refresh_workspace_roots() {
  services_->path_policy().refresh();
}

std::vector<std::string> CoreService::workspace_project_paths() {
  auto manager = lock_workspace_manager();
  std::vector<std::string> paths;
  for (const workspace::Workspace* w : manager->workspaces()) {
    if (w->project_path) paths.push_back(*w->project_path);
  }
  return paths;
}

terminal::ShellProfileList CoreService::list_terminal_profiles(bool refresh) {
  std::lock_guard lock(profiles_mutex_);
  if (refresh || !profiles_) profiles_ = discover_();
  return *profiles_;
}

}  // namespace zelk::core

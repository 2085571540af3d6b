#pragma once
// CoreService: the live workspaces, their panes and surfaces, and the terminal sessions
// behind them. Built once at start-up on top of the shared host services, shared by every
// request task through a std::shared_ptr, alive until the process ends.
//
// Lock discipline: the workspace manager sits behind one mutex that is held for short
// in-memory work only. Nothing waits on a shell, a child process or the database while
// holding it: operations copy what they need, release the lock, then do the slow part.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/resize_saves.h"
#include "core/terminal_start_locks.h"
#include "protocol/error.h"
#include "services/host_services.h"
#include "store/sqlite.h"
#include "terminal/shell_profiles.h"
#include "text/uuid.h"
#include "workspace/manager.h"

namespace zelk::terminal {
class TerminalService;
}
namespace zelk::store {
class PersistenceStore;
}

namespace zelk::core {

template <typename T>
using Result = protocol::Result<T>;

// Exclusive use of the workspace manager until dropped (or unlocked).
class ManagerGuard {
 public:
  workspace::WorkspaceManager* operator->() { return manager_; }
  workspace::WorkspaceManager& operator*() { return *manager_; }
  void unlock() { lock_.unlock(); }

 private:
  friend class CoreService;
  ManagerGuard(std::unique_lock<std::mutex> lock, workspace::WorkspaceManager& manager)
      : lock_(std::move(lock)), manager_(&manager) {}
  std::unique_lock<std::mutex> lock_;
  workspace::WorkspaceManager* manager_;
};

// Finds shell profiles on this machine; a test seam so tests can count and shape discovery.
using ProfileDiscovery = std::function<terminal::ShellProfileList()>;

class CoreService {
 public:
  // `discover` defaults to the terminal layer's discovery (which reads the preferred
  // profile from the environment).
  explicit CoreService(std::shared_ptr<services::HostServices> services,
                       ProfileDiscovery discover = {});
  ~CoreService();
  CoreService(const CoreService&) = delete;
  CoreService& operator=(const CoreService&) = delete;

  ManagerGuard lock_workspace_manager();

  services::HostServices& services() { return *services_; }
  // The attached store, or none while the host runs without persistence.
  std::shared_ptr<store::PersistenceStore> store_handle() const { return services_->store(); }

  // Saves one workspace's current state, its commit flushed or deferred as `sync` asks;
  // succeeds without effect when no store is attached.
  Result<void> persist_workspace(const text::Uuid& workspace_id,
                                 store::SaveSync sync = store::SaveSync::Flushed);

  // A change the front end asked for, kept only when it can be saved. `edit` runs with the
  // manager locked and answers whether it changed anything (an error changes nothing);
  // then the store follows in one write: the workspace's row (deleted when the edit closed
  // it) and the active id when the selection moved. A change that leaves the workspace
  // unsaveable (past a limit) or whose write fails is rolled back before the error is
  // answered, and no other save lands between the change and its undo.
  using WorkspaceEdit = std::function<Result<bool>(workspace::WorkspaceManager&)>;
  Result<void> change_workspace(const text::Uuid& workspace_id, const WorkspaceEdit& edit);
  // The same for an edit that makes a new workspace and answers its id.
  using WorkspaceMaker = std::function<Result<text::Uuid>(workspace::WorkspaceManager&)>;
  Result<text::Uuid> add_workspace(const WorkspaceMaker& make);
  // Writes the active workspace id (or the empty text); no store: succeeds without effect.
  Result<void> save_active_workspace_id();
  // Deletes the stored row of a workspace already closed in memory, in order with the
  // saves: one that took its copy before the close finishes writing first, so it cannot
  // bring the row back. No store: succeeds without effect.
  Result<void> delete_workspace_row(const text::Uuid& workspace_id);

  // Test seams around the save order. `copy_taken` runs inside a save, between its copy
  // and its write; `waiting` runs when a save or a delete finds the order taken.
  struct SaveOrderSeams {
    std::function<void()> copy_taken;
    std::function<void()> waiting;
  };
  void set_save_order_seams_for_tests(SaveOrderSeams seams) { save_seams_ = std::move(seams); }
  // The given handle text unchanged when it parses, else the active workspace's handle,
  // else "an active workspace is required".
  Result<std::string> require_active_workspace(const std::optional<std::string>& handle);

  // Rebuilds the path policy's roots, which follow the workspaces' project folders (see
  // PathPolicy): for folders created or removed since the last rebuild. Never call it, nor
  // check a path, while holding the manager.
  void refresh_workspace_roots();

  // Told after the front end closed a workspace (`workspace_closed`) or one of its panes and
  // the store kept it, with the workspace's handle and no lock held: start-up has the session
  // file forget what closed, so the next start cannot bring it back. Set before requests run.
  using ClosedListener =
      std::function<void(CoreService&, std::string_view handle, bool workspace_closed)>;
  void set_closed_listener(ClosedListener listener) { closed_listener_ = std::move(listener); }
  void tell_closed(std::string_view handle, bool workspace_closed) {
    if (closed_listener_) closed_listener_(*this, handle, workspace_closed);
  }

  terminal::TerminalService& terminals() { return *terminals_; }
  // One start of a surface's shell, and one ensure of a workspace's terminal, at a time.
  TerminalStartLocks& terminal_starts() { return terminal_starts_; }
  // Workspaces whose save waits for their terminals to stop being resized.
  ResizeSaves& pending_resize_saves() { return *pending_resize_saves_; }
  services::EventBus& events() { return services_->events(); }

  // The cached shell profiles; discovery runs on first use and on refresh, with the cache
  // locked so concurrent callers share one discovery.
  terminal::ShellProfileList list_terminal_profiles(bool refresh);

 private:
  std::shared_ptr<services::HostServices> services_;
  std::mutex manager_mutex_;
  workspace::WorkspaceManager manager_;
  std::shared_ptr<terminal::TerminalService> terminals_;
  TerminalStartLocks terminal_starts_;
  std::mutex profiles_mutex_;
  std::optional<terminal::ShellProfileList> profiles_;
  ProfileDiscovery discover_;
  ClosedListener closed_listener_;
  // Held by a save from taking its copy until its write is done, so saves reach the
  // store in the order their copies were taken: an older copy can never land last.
  std::mutex save_order_mutex_;
  SaveOrderSeams save_seams_;
  std::unique_lock<std::mutex> take_save_order();
  // The project folders of the open workspaces: what the path policy follows.
  std::vector<std::string> workspace_project_paths();
  // The store's side of a change (see change_workspace), or its roll-back; the save order
  // and the manager are held, the manager is released for the write.
  Result<void> keep_or_roll_back(ManagerGuard manager,
                                 workspace::WorkspaceManager::Checkpoint before);
  // Declared last so it goes first: no debounced save may run while the rest is torn down.
  std::unique_ptr<ResizeSaves> pending_resize_saves_;
};

}  // namespace zelk::core

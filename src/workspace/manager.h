#pragma once
// The one owner of all open workspaces: which one is active, a short focus history per
// workspace, and lifecycle events. Not thread-safe: the core service calls it under its
// one mutex, and observers run under that lock and must not call back in.
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/model.h"
#include "workspace/split_tree.h"

namespace zelk::workspace {

// Recently focused panes, newest first, each at most once.
struct FocusHistory {
  static constexpr std::size_t kLimit = 20;
  std::deque<Uuid> recent;
  std::optional<Uuid> current;

  void record(const Uuid& pane);
  void forget(const Uuid& pane);
};

struct LifecycleEvent {
  enum class Kind {
    WorkspaceFocusGained,
    WorkspaceFocusLost,
    WorkspaceClosing,
    PaneCreated,
    PaneDestroyed,
    LayoutChanged,
  };
  Kind kind;
  Uuid workspace_id;
  std::optional<Uuid> pane_id;  // the two pane kinds only

  std::string_view message() const;  // "Workspace focus gained", ...
  bool operator==(const LifecycleEvent&) const = default;
};

// The answer of a directional focus move: the focused pane afterwards (the start pane when
// nothing lies in that direction; none when the workspace has no leaf), and whether the
// focus actually moved to a neighbour.
struct DirectionalFocus {
  std::optional<Uuid> pane;
  bool moved = false;
  bool operator==(const DirectionalFocus&) const = default;
};

// Where a surface lives, valid while the caller holds the lock.
struct SurfacePlace {
  Uuid workspace;
  Uuid pane;
  Surface* surface = nullptr;
};

class WorkspaceManager {
 public:
  using Observer = std::function<void(const LifecycleEvent&)>;

  void add_observer(Observer observer);

  // ---- Workspaces ----
  Workspace create_workspace(std::string name, std::optional<std::string> project_path);
  std::expected<void, WorkspaceError> rename_workspace(const Uuid& id, std::string name);
  std::expected<void, WorkspaceError> select_workspace(const Uuid& id);
  std::expected<void, WorkspaceError> close_workspace(const Uuid& id);
  std::vector<Workspace> list_workspaces() const;
  // The stored workspaces themselves, valid while the caller holds the lock: for readers
  // that would otherwise copy every workspace, scrollback and all.
  std::vector<const Workspace*> workspaces() const;
  // The stored workspace, to read or change in place while the caller holds the lock.
  std::expected<Workspace*, WorkspaceError> get_workspace(const Uuid& id);
  std::expected<const Workspace*, WorkspaceError> get_workspace(const Uuid& id) const;
  std::expected<std::vector<Pane>, WorkspaceError> list_workspace_panes(const Uuid& id) const;
  std::expected<std::string, WorkspaceError> export_workspace_snapshot(const Uuid& id) const;
  std::expected<Workspace, WorkspaceError> import_workspace_snapshot(std::string_view text);
  std::optional<Uuid> active_workspace() const { return active_; }
  const FocusHistory* focus_history(const Uuid& id) const;

  // ---- Undo of a change that could not be kept ----
  // One workspace as it was (or its absence) and the selection, taken before a change.
  struct Checkpoint {
    Uuid workspace_id;
    std::optional<Workspace> workspace;
    FocusHistory history;
    std::optional<Uuid> active;
    // The active workspace's times: a selection stamps the one it leaves.
    std::optional<WorkspaceMetadata> active_metadata;
  };
  Checkpoint checkpoint(const Uuid& id) const;
  // Puts the workspace back as the checkpoint holds it (removes it again when it did not
  // exist) and the selection with it. Terminal states of surfaces that are still there
  // stay as they are now: they report shells the change neither started nor stopped.
  void roll_back(Checkpoint checkpoint);

  // ---- Panes ----
  std::expected<SplitChildren, WorkspaceError> split_leaf_pane(const Uuid& workspace,
                                                               const Uuid& pane,
                                                               SplitDirection direction);
  // Splits the active pane when a direction is given and a pane is active, else adds a
  // root pane; the new pane holds one new surface of `type` and becomes active.
  std::expected<NewPaneSurface, WorkspaceError> split_pane(const Uuid& workspace, SurfaceType type,
                                                           std::optional<SplitDirection> direction);
  std::expected<void, WorkspaceError> close_pane(const Uuid& workspace, const Uuid& pane);
  // Takes back a pane that split_leaf_pane or split_pane just made (take_back_pane_in).
  std::expected<void, WorkspaceError> take_back_pane(const Uuid& workspace, const Uuid& pane);
  std::expected<void, WorkspaceError> swap_panes(const Uuid& workspace, const Uuid& a,
                                                 const Uuid& b);
  std::expected<void, WorkspaceError> resize_pane(const Uuid& workspace, const Uuid& pane,
                                                  double delta);
  std::expected<void, WorkspaceError> set_pane_split_ratio(const Uuid& workspace, const Uuid& pane,
                                                           double ratio);
  std::expected<void, WorkspaceError> equalize_pane_sizes(const Uuid& workspace);
  std::expected<bool, WorkspaceError> toggle_pane_maximized(const Uuid& workspace,
                                                            const Uuid& pane);
  std::expected<void, WorkspaceError> focus_pane(const Uuid& workspace, const Uuid& pane);
  std::expected<DirectionalFocus, WorkspaceError> focus_pane_in_direction(const Uuid& workspace,
                                                                          FocusDirection direction);
  std::expected<void, WorkspaceError> move_pane(const Uuid& workspace, const Uuid& pane,
                                                const Uuid& target);

  // ---- Surfaces ----
  // The workspace and pane holding `surface`, or none. Remembers which workspace each
  // surface was last found in, so a lookup walks one pane tree instead of every workspace;
  // the memory is checked against that tree on each use, so code that adds, moves or
  // removes surfaces in place never has to keep it up to date.
  std::optional<SurfacePlace> locate_surface(const Uuid& surface);
  // How many surfaces the lookup memory holds, for checks that it stays bounded.
  std::size_t remembered_surface_count() const { return surface_workspace_.size(); }

 private:
  void emit(LifecycleEvent event);
  struct Entry {
    Workspace workspace;
    FocusHistory history;
  };
  std::expected<Entry*, WorkspaceError> entry(const Uuid& id);

  // Replaces what the memory holds for `workspace` with the surfaces it has now, so surfaces
  // removed since its last lookup do not stay behind.
  void remember_surfaces(const Workspace& workspace);
  void forget_surfaces_of(const Uuid& workspace);

  // A tree edit that removes panes and answers the leaf ids it removed; the history and
  // the events follow.
  using PaneRemoval = std::expected<std::vector<Uuid>, WorkspaceError> (*)(Workspace&,
                                                                           const Uuid&);
  std::expected<void, WorkspaceError> remove_panes(const Uuid& workspace, const Uuid& pane,
                                                   PaneRemoval removal);

  std::vector<Observer> observers_;
  std::map<Uuid, Entry> workspaces_;
  std::map<Uuid, Uuid> surface_workspace_;
  std::optional<Uuid> active_;
};

inline WorkspaceManager new_workspace_manager() {
  return WorkspaceManager{};
}

}  // namespace zelk::workspace

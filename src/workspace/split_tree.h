#pragma once
// Edits of one workspace's split trees and the focus geometry. Each edit either succeeds
// or answers a WorkspaceError and leaves the workspace exactly as it was. Focus history
// and lifecycle events are the manager's business, not these functions'.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/model.h"

namespace zelk::workspace {

enum class FocusDirection { Up, Down, Left, Right };

// "up", "down", "left" or "right" in any ASCII letter case; anything else answers
// "unsupported focus direction: " and the text as sent.
std::expected<FocusDirection, std::string> parse_focus_direction(std::string_view text);

// ---- Tree functions over a pane list ----

// Takes the pane (with its subtree) out of the list or any container; siblings keep order.
std::optional<Pane> remove_pane(std::vector<Pane>& panes, const Uuid& id);
// Drops stray split directions, gives containers one, and replaces a surfaceless container
// with a single child by that child (moving `active_pane` to the child's first leaf).
void normalize_pane_tree(std::vector<Pane>& panes, std::optional<Uuid>& active_pane);
// Outer none: the id is not in the tree. Inner none: a root pane.
std::optional<std::optional<Uuid>> find_parent_id(const std::vector<Pane>& panes, const Uuid& id);
bool is_descendant(const Pane& pane, const Uuid& id);  // the pane itself counts
void clear_maximized(std::vector<Pane>& panes);

// ---- Edits of one workspace (the manager wraps each one) ----

struct SplitChildren {
  Uuid first;   // took over the split pane's content
  Uuid second;  // new and empty
};
struct NewPaneSurface {
  Uuid pane;
  Uuid surface;
  bool split = false;  // true when the active pane was split, false when a root was added
};

// Refused before an edit that adds panes or surfaces: a workspace past a limit could no
// longer be saved, so the edit is refused while nothing has changed yet.
std::expected<void, WorkspaceError> check_room_for(const Workspace& w, std::size_t panes,
                                                   std::size_t surfaces);
std::expected<SplitChildren, WorkspaceError> split_leaf(Workspace& w, const Uuid& pane,
                                                        SplitDirection direction);
std::expected<NewPaneSurface, WorkspaceError> add_pane_with_surface(
    Workspace& w, SurfaceType type, std::optional<SplitDirection> direction);
// Answers the leaf ids of the closed subtree, in tree order.
std::expected<std::vector<Uuid>, WorkspaceError> close_pane_in(Workspace& w, const Uuid& pane);
std::expected<void, WorkspaceError> swap_panes_in(Workspace& w, const Uuid& a, const Uuid& b);
std::expected<void, WorkspaceError> resize_pane_in(Workspace& w, const Uuid& pane, double delta);
std::expected<void, WorkspaceError> set_split_ratio_in(Workspace& w, const Uuid& pane,
                                                       double ratio);
// Answers whether any ratio changed.
bool equalize_panes_in(Workspace& w);
// Answers whether the pane is maximized afterwards.
std::expected<bool, WorkspaceError> toggle_maximized_in(Workspace& w, const Uuid& pane);
std::expected<void, WorkspaceError> focus_pane_in(Workspace& w, const Uuid& pane);
std::expected<void, WorkspaceError> move_pane_in(Workspace& w, const Uuid& pane,
                                                 const Uuid& target);
// Takes back the pane a split or an added root just made: a split whose two children are
// still leaves is undone (the split pane is a leaf again under its own id, with its
// content back); otherwise the pane is closed. Answers the closed leaf ids.
std::expected<std::vector<Uuid>, WorkspaceError> take_back_pane_in(Workspace& w,
                                                                   const Uuid& added);

// ---- Focus geometry, in the unit square (y grows downwards) ----

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};
struct PaneRect {
  Uuid id;
  Rect rect;
};

// Appends the rectangle of every leaf under `pane`, in tree order.
void collect_leaf_rects(const Pane& pane, const Rect& rect, std::vector<PaneRect>& out);
// Root panes stacked top to bottom in equal strips, then split by their trees.
std::vector<PaneRect> layout_pane_rects(const std::vector<Pane>& panes);
// The leaf nearest to `current` in `direction`, or none (also when `current` is no leaf).
std::optional<Uuid> nearest_pane_in_direction(const Workspace& w, const Uuid& current,
                                              FocusDirection direction);

}  // namespace zelk::workspace

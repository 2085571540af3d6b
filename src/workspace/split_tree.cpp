/*
 * Edits a workspace's split panes, in which leaves hold content and containers divide their area
 * among children, and finds the leaf next to another on screen. An edit that names a pane looks it
 * up by id, makes its checks, changes the tree, repairs the active pane where needed and stamps
 * the update time. Closing a pane, or moving it to another container, includes a normalization
 * that collapses containers left with one child. The focus search turns the same tree into
 * rectangles and ranks those.
 */
#include "workspace/split_tree.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "text/ascii.h"
#include "workspace/snapshot.h"

namespace zelk::workspace {

std::expected<FocusDirection, std::string> parse_focus_direction(std::string_view text) {
  const std::string lower = text::ascii_lower(text);
  if (lower == "up") return FocusDirection::Up;
  if (lower == "down") return FocusDirection::Down;
  if (lower == "left") return FocusDirection::Left;
  if (lower == "right") return FocusDirection::Right;
  return std::unexpected("unsupported focus direction: " + std::string(text));
}

// ---------------------------------------------------------------------------------------
// Tree functions
// ---------------------------------------------------------------------------------------

std::optional<Pane> remove_pane(std::vector<Pane>& panes, const Uuid& id) {
  // Searches depth first and returns right after the erase, since iterators into that list are
  // stale from then on. The container that held the pane may be left with one child or none, so
  // callers run normalize_pane_tree next.
  for (auto it = panes.begin(); it != panes.end(); ++it) {
    if (it->id == id) {
      Pane taken = std::move(*it);
      panes.erase(it);
      return taken;
    }
    if (auto taken = remove_pane(it->children, id)) return taken;
  }
  return std::nullopt;
}

// Works from the bottom up, so a chain collapses in one call. If A holds only B and B only leaf x,
// the inner call turns B into x and the outer one turns A into x. A container with surfaces of its
// own is kept.
void normalize_pane_tree(std::vector<Pane>& panes, std::optional<Uuid>& active_pane) {
  for (auto& pane : panes) normalize_pane_tree(pane.children, active_pane);
  for (auto& pane : panes) {
    if (pane.is_leaf()) {
      pane.split_direction.reset();
    } else if (!pane.split_direction) {
      pane.split_direction = SplitDirection::Horizontal;
    }
  }
  for (std::size_t i = 0; i < panes.size();) {
    Pane& pane = panes[i];
    if (pane.children.size() == 1 && pane.surfaces.empty()) {
      const Uuid container = pane.id;
      // The child lives inside the pane's own child list, so it goes through a local; assigning it
      // directly would read from storage that the assignment is replacing.
      Pane child = std::move(pane.children.front());
      pane = std::move(child);
      if (active_pane == container) active_pane = first_leaf_id(pane);
      continue;  // the child now at this position may collapse too
    }
    ++i;
  }
}

std::optional<std::optional<Uuid>> find_parent_id(const std::vector<Pane>& panes, const Uuid& id) {
  for (const auto& pane : panes) {
    if (pane.id == id) return std::optional<Uuid>{};
    for (const auto& child : pane.children) {
      if (child.id == id) return std::optional<Uuid>(pane.id);
    }
    // Seen from the nested call, this pane's children look like roots. The loop above has already
    // answered for them, and testing `*found` keeps a nested "root" from being passed on as a real
    // one.
    if (auto found = find_parent_id(pane.children, id); found && *found) return found;
  }
  return std::nullopt;
}

bool is_descendant(const Pane& pane, const Uuid& id) {
  if (pane.id == id) return true;
  return std::any_of(pane.children.begin(), pane.children.end(),
                     [&](const Pane& child) { return is_descendant(child, id); });
}

void clear_maximized(std::vector<Pane>& panes) {
  for (auto& pane : panes) {
    pane.maximized = false;
    clear_maximized(pane.children);
  }
}

// ---------------------------------------------------------------------------------------
// Edits
// ---------------------------------------------------------------------------------------

namespace {

// Called only once an edit has gone through, so a refused edit leaves the time alone.
void touch(Workspace& w) {
  w.metadata.updated_at = text::now_utc();
}

// Numbers by count, so labels can repeat: after "Pane 1" of two is closed, the next one is "Pane
// 2" again. Panes are told apart by id.
std::string numbered_label(std::size_t panes_before) {
  return "Pane " + std::to_string(panes_before + 1);
}

// Depth of the pane with `id` (roots are 1), or 0 when it is not in the tree.
std::size_t depth_of(const std::vector<Pane>& panes, const Uuid& id, std::size_t level = 1) {
  for (const auto& pane : panes) {
    if (pane.id == id) return level;
    if (auto d = depth_of(pane.children, id, level + 1)) return d;
  }
  return 0;
}

WorkspaceError too_deep(std::string_view what) {
  return WorkspaceError::layout(std::string(what) + " would nest panes deeper than " +
                                std::to_string(kPaneDepthLimit) + " levels");
}

Pane new_leaf(std::string label) {
  Pane p;
  p.id = Uuid::new_v4();
  p.label = std::move(label);
  p.metadata = default_pane_metadata();
  return p;
}

Surface new_surface(SurfaceType type) {
  Surface s;
  s.id = Uuid::new_v4();
  s.surface_type = type;
  s.label = std::string(to_string(type));
  s.active = true;
  if (type == SurfaceType::Terminal) s.terminal = default_terminal_surface_state();
  return s;
}

// Keeps a ratio within 0.1 to 0.9, so 0.5 plus a delta of 0.6 ends at 0.9. A NaN would pass
// through std::clamp, because comparisons with it are false, which is why callers test for finite
// input first.
double clamp_ratio(double r) {
  return std::clamp(r, 0.1, 0.9);
}

}  // namespace

std::expected<void, WorkspaceError> check_room_for(const Workspace& w, std::size_t panes,
                                             std::size_t surfaces) {
  const auto counts = count_panes_and_surfaces(w.panes);
  if (counts.panes + panes > kPaneLimit) {
    return std::unexpected(WorkspaceError::layout("workspace exceeds " +
                                                  std::to_string(kPaneLimit) + " pane limit"));
  }
  if (counts.surfaces + surfaces > kSurfaceLimit) {
    return std::unexpected(WorkspaceError::layout(
        "workspace exceeds " + std::to_string(kSurfaceLimit) + " surface limit"));
  }
  return {};
}


std::expected<SplitChildren, WorkspaceError> split_leaf(Workspace& w, const Uuid& pane_id,
                                                        SplitDirection direction) {
  const std::size_t before = count_panes(w.panes);
  Pane* pane = find_pane(w.panes, pane_id);
  if (!pane) return std::unexpected(WorkspaceError::pane_not_found(pane_id));
  if (!pane->is_leaf()) {
    return std::unexpected(WorkspaceError::layout("Only a leaf pane can be split"));
  }
  // The children land one level below the pane; refuse before the tree becomes unreadable.
  if (depth_of(w.panes, pane_id) + 1 > kPaneDepthLimit) {
    return std::unexpected(too_deep("Split"));
  }
  // The leaf stays as the container of two new children.
  if (auto room = check_room_for(w, 2, 0); !room) return std::unexpected(std::move(room.error()));

  // The refusals are all behind us here. The old content moves into a child with a fresh id, while
  // the split pane keeps its id, its place and its split ratio, which now sets the first child's
  // share.
  Pane a;
  a.id = Uuid::new_v4();
  a.label = std::move(pane->label);
  a.surfaces = std::move(pane->surfaces);
  a.active_surface = pane->active_surface;
  a.metadata = std::move(pane->metadata);

  Pane b = new_leaf(numbered_label(before));
  SplitChildren result{a.id, b.id};

  pane->label = "Split";
  pane->split_direction = direction;
  pane->surfaces.clear();
  pane->active_surface.reset();
  pane->metadata = default_pane_metadata();
  pane->maximized = false;
  pane->children.clear();
  pane->children.push_back(std::move(a));
  pane->children.push_back(std::move(b));

  // Left alone, the active id would name a container, which focus_pane_in refuses and the focus
  // search cannot find among its leaves.
  if (w.active_pane == pane_id) w.active_pane = result.second;
  touch(w);
  return result;
}

std::expected<NewPaneSurface, WorkspaceError> add_pane_with_surface(
    Workspace& w, SurfaceType type, std::optional<SplitDirection> direction) {
  // A split adds two panes because the old leaf stays as their container; a new root adds one. The
  // surface is counted here because split_leaf asks for no surface room, and a refusal after the
  // split would leave the edit half done.
  if (auto room = check_room_for(w, direction && w.active_pane ? 2 : 1, 1); !room) {
    return std::unexpected(std::move(room.error()));
  }
  if (!direction || !w.active_pane) {
    Pane root = new_leaf(numbered_label(count_panes(w.panes)));
    Surface s = new_surface(type);
    NewPaneSurface result{root.id, s.id, false};
    root.active_surface = s.id;
    root.surfaces.push_back(std::move(s));
    w.panes.push_back(std::move(root));
    w.active_pane = result.pane;
    touch(w);
    return result;
  }
  auto split = split_leaf(w, *w.active_pane, *direction);
  if (!split) return std::unexpected(std::move(split.error()));
  Pane* b = find_pane(w.panes, split->second);
  Surface s = new_surface(type);
  NewPaneSurface result{b->id, s.id, true};
  b->active_surface = s.id;
  b->surfaces.push_back(std::move(s));
  w.active_pane = b->id;
  // split_leaf has already stamped the update time on this path.
  return result;
}

std::expected<std::vector<Uuid>, WorkspaceError> take_back_pane_in(Workspace& w,
                                                                   const Uuid& added) {
  // A plain close would collapse the container into its first child, and the pane would live on
  // under that child's id. Undoing the split by hand brings back the id it had before.
  auto parent_id = find_parent_id(w.panes, added);
  if (!parent_id) return std::unexpected(WorkspaceError::pane_not_found(added));
  Pane* parent = *parent_id ? find_pane(w.panes, **parent_id) : nullptr;
  // The undo fits only the shape a split leaves: two leaves, the added one second. An added root,
  // a third sibling or a child that was split again goes to the ordinary close, which can still
  // refuse the last pane.
  if (!parent || parent->children.size() != 2 || parent->children[1].id != added ||
      !parent->children[0].is_leaf() || !parent->children[1].is_leaf()) {
    return close_pane_in(w, added);
  }
  Pane first = std::move(parent->children[0]);
  const Uuid first_id = first.id;
  parent->children.clear();
  parent->split_direction.reset();
  parent->label = std::move(first.label);
  parent->surfaces = std::move(first.surfaces);
  parent->active_surface = first.active_surface;
  parent->metadata = std::move(first.metadata);
  parent->maximized = first.maximized;
  // Both child ids are gone from the tree, so an active id naming either one moves to the restored
  // pane.
  if (w.active_pane == added || w.active_pane == first_id) w.active_pane = parent->id;
  touch(w);
  return std::vector<Uuid>{added, first_id};
}

std::expected<std::vector<Uuid>, WorkspaceError> close_pane_in(Workspace& w, const Uuid& pane_id) {
  const Pane* pane = find_pane(w.panes, pane_id);
  if (!pane) return std::unexpected(WorkspaceError::pane_not_found(pane_id));
  std::vector<Uuid> closed;
  if (pane->is_leaf()) {
    closed.push_back(pane->id);
  } else {
    closed = collect_leaf_ids(pane->children);
  }
  // Compares leaves, so a container spanning the whole tree is refused as well. With three leaves,
  // a container over two may go and one over all three may not.
  if (closed.size() >= collect_leaf_ids(w.panes).size()) {
    return std::unexpected(WorkspaceError::internal("Cannot close the last pane in a workspace"));
  }
  remove_pane(w.panes, pane_id);
  // May collapse the parent into the remaining sibling and moves the active id if it named that
  // parent. The check below covers an active pane that was itself closed and falls back to the
  // first leaf.
  normalize_pane_tree(w.panes, w.active_pane);
  if (w.active_pane) {
    auto leaves = collect_leaf_ids(w.panes);
    if (std::find(leaves.begin(), leaves.end(), *w.active_pane) == leaves.end()) {
      w.active_pane = leaves.empty() ? std::nullopt : std::optional<Uuid>(leaves.front());
    }
  }
  touch(w);
  return closed;
}

// Exchanges content only; ids, positions, split ratios and maximized flags stay. The active id
// keeps pointing at the same place, which now shows the other content.
std::expected<void, WorkspaceError> swap_panes_in(Workspace& w, const Uuid& a_id,
                                                  const Uuid& b_id) {
  if (a_id == b_id) return {};
  Pane* a = find_pane(w.panes, a_id);
  if (!a) return std::unexpected(WorkspaceError::pane_not_found(a_id));
  Pane* b = find_pane(w.panes, b_id);
  if (!b) return std::unexpected(WorkspaceError::pane_not_found(b_id));
  if (!a->is_leaf() || !b->is_leaf()) {
    return std::unexpected(WorkspaceError::layout("Only leaf panes can be swapped"));
  }
  std::swap(a->label, b->label);
  std::swap(a->surfaces, b->surfaces);
  std::swap(a->active_surface, b->active_surface);
  std::swap(a->metadata, b->metadata);
  touch(w);
  return {};
}

std::expected<void, WorkspaceError> resize_pane_in(Workspace& w, const Uuid& pane_id,
                                                   double delta) {
  if (!std::isfinite(delta)) {
    return std::unexpected(WorkspaceError::layout("Pane resize delta must be finite"));
  }
  Pane* pane = find_pane(w.panes, pane_id);
  if (!pane) return std::unexpected(WorkspaceError::pane_not_found(pane_id));
  pane->split_ratio = clamp_ratio(pane->split_ratio + delta);
  touch(w);
  return {};
}

std::expected<void, WorkspaceError> set_split_ratio_in(Workspace& w, const Uuid& pane_id,
                                                       double ratio) {
  if (!std::isfinite(ratio)) {
    return std::unexpected(WorkspaceError::layout("Pane split ratio must be finite"));
  }
  Pane* pane = find_pane(w.panes, pane_id);
  if (!pane) return std::unexpected(WorkspaceError::pane_not_found(pane_id));
  pane->split_ratio = clamp_ratio(ratio);
  touch(w);
  return {};
}

namespace {

bool set_ratio(Pane& pane, double ratio) {
  bool changed = std::abs(pane.split_ratio - ratio) > std::numeric_limits<double>::epsilon();
  if (changed) pane.split_ratio = ratio;
  return changed;
}

bool equalize_subtree(Pane& pane) {
  bool changed = false;
  const std::size_t k = pane.children.size();
  // The ratio is the first child's share, and collect_leaf_rects divides the rest evenly. With
  // three children the first takes 1/3 and the others (1 - 1/3) / 2 = 1/3 each.
  if (k >= 2) changed = set_ratio(pane, 1.0 / static_cast<double>(k));
  // The recursive call stands left of || so that it runs even after a change was found; the other
  // way round, later subtrees would be skipped.
  for (auto& child : pane.children) changed = equalize_subtree(child) || changed;
  return changed;
}

}  // namespace

bool equalize_panes_in(Workspace& w) {
  bool changed = false;
  const std::size_t n = w.panes.size();
  if (n >= 2) {
    for (auto& root : w.panes) changed = set_ratio(root, 1.0 / static_cast<double>(n)) || changed;
  }
  for (auto& root : w.panes) changed = equalize_subtree(root) || changed;
  if (changed) touch(w);
  return changed;
}

std::expected<bool, WorkspaceError> toggle_maximized_in(Workspace& w, const Uuid& pane_id) {
  Pane* pane = find_pane(w.panes, pane_id);
  if (!pane) return std::unexpected(WorkspaceError::pane_not_found(pane_id));
  if (!pane->is_leaf()) {
    return std::unexpected(WorkspaceError::layout("Only a leaf pane can be maximized"));
  }
  // Read before the clearing, which resets this pane's flag too. Clearing the whole tree first
  // keeps at most one pane maximized, and switching off leaves the active pane as it was.
  const bool was = pane->maximized;
  clear_maximized(w.panes);
  pane->maximized = !was;
  if (pane->maximized) w.active_pane = pane_id;
  touch(w);
  return pane->maximized;
}

std::expected<void, WorkspaceError> focus_pane_in(Workspace& w, const Uuid& pane_id) {
  const Pane* pane = find_pane(w.panes, pane_id);
  // A container gets the same answer as an unknown id, so the active pane is a leaf after a
  // successful call.
  if (!pane || !pane->is_leaf()) return std::unexpected(WorkspaceError::pane_not_found(pane_id));
  w.active_pane = pane_id;
  touch(w);
  return {};
}

std::expected<void, WorkspaceError> move_pane_in(Workspace& w, const Uuid& pane_id,
                                                 const Uuid& target_id) {
  if (pane_id == target_id) {
    return std::unexpected(WorkspaceError::internal("Cannot move a pane into itself"));
  }
  const Pane* pane = find_pane(w.panes, pane_id);
  if (!pane) return std::unexpected(WorkspaceError::pane_not_found(pane_id));
  const Pane* target = find_pane(w.panes, target_id);
  if (!target) return std::unexpected(WorkspaceError::pane_not_found(target_id));
  if (target->is_leaf()) {
    return std::unexpected(WorkspaceError::layout("Move target must be a split container"));
  }
  // Removing the pane would take the target out along with it, leaving no place to attach it.
  if (is_descendant(*pane, target_id)) {
    return std::unexpected(
        WorkspaceError::layout("Cannot move a pane into one of its descendants"));
  }

  const std::size_t moved_height = 1 + pane_tree_depth(pane->children);
  // The pane only goes to the end of its siblings. Depth and child count stay the same, so neither
  // a depth check nor a normalization is needed. For a root pane the inner optional is empty and
  // does not equal the target.
  if (auto parent = find_parent_id(w.panes, pane_id); parent && *parent == target_id) {
    Pane* t = find_pane(w.panes, target_id);
    auto it = std::find_if(t->children.begin(), t->children.end(),
                           [&](const Pane& c) { return c.id == pane_id; });
    Pane moved = std::move(*it);
    t->children.erase(it);
    t->children.push_back(std::move(moved));
    touch(w);
    return {};
  }

  // The refusals below come after the tree has been changed, so the work is done on copies and the
  // workspace is written only when nothing can fail any more.
  std::vector<Pane> panes = w.panes;
  std::optional<Uuid> active = w.active_pane;
  std::optional<Pane> moved = remove_pane(panes, pane_id);
  normalize_pane_tree(panes, active);
  Pane* t = find_pane(panes, target_id);
  if (!t) {
    return std::unexpected(
        WorkspaceError::layout("Move target would be removed by tree normalization"));
  }
  // Measured after the normalization, which can lift the target. If a surfaceless root holds only
  // x and T, moving x into T collapses the root into T, which rises from level 2 to 1. An x of
  // height 2 then reaches level 3.
  if (depth_of(panes, target_id) + moved_height > kPaneDepthLimit) {
    return std::unexpected(too_deep("Move"));
  }
  t->children.push_back(std::move(*moved));
  if (!t->split_direction) t->split_direction = SplitDirection::Horizontal;
  w.panes = std::move(panes);
  w.active_pane = active;
  touch(w);
  return {};
}

// ---------------------------------------------------------------------------------------
// Focus geometry
// ---------------------------------------------------------------------------------------

void collect_leaf_rects(const Pane& pane, const Rect& rect, std::vector<PaneRect>& out) {
  const std::size_t k = pane.children.size();
  if (k == 0) {
    out.push_back({pane.id, rect});
    return;
  }
  if (k == 1) {
    collect_leaf_rects(pane.children.front(), rect, out);
    return;
  }
  // An unset direction divides the width, in line with the Horizontal default that
  // normalize_pane_tree fills in.
  const bool vertical = pane.split_direction == SplitDirection::Vertical;
  const double extent = vertical ? rect.height : rect.width;
  // With the arguments in this order a NaN ratio comes out as 0.1, because std::max returns its
  // first argument when the comparison is false.
  const double first = std::min(0.9, std::max(0.1, pane.split_ratio));
  // With three children and a ratio of 0.5, the first gets 0.5 and the others 0.25 each, at
  // offsets 0, 0.5 and 0.75.
  const double share = (1.0 - first) / static_cast<double>(k - 1);
  double offset = 0.0;
  for (std::size_t j = 0; j < k; ++j) {
    const double part = j == 0 ? first : share;
    Rect child = rect;
    if (vertical) {
      child.y = rect.y + offset * extent;
      child.height = part * extent;
    } else {
      child.x = rect.x + offset * extent;
      child.width = part * extent;
    }
    collect_leaf_rects(pane.children[j], child, out);
    offset += part;
  }
}

std::vector<PaneRect> layout_pane_rects(const std::vector<Pane>& panes) {
  std::vector<PaneRect> out;
  if (panes.empty()) return out;
  const double strip = 1.0 / static_cast<double>(panes.size());
  for (std::size_t i = 0; i < panes.size(); ++i) {
    collect_leaf_rects(panes[i], Rect{0.0, static_cast<double>(i) * strip, 1.0, strip}, out);
  }
  return out;
}

std::optional<Uuid> nearest_pane_in_direction(const Workspace& w, const Uuid& current,
                                              FocusDirection direction) {
  constexpr double kEps = 1e-9;
  const auto rects = layout_pane_rects(w.panes);
  auto start =
      std::find_if(rects.begin(), rects.end(), [&](const PaneRect& r) { return r.id == current; });
  if (start == rects.end()) return std::nullopt;
  const Rect& s = start->rect;
  const double scx = s.x + s.width * 0.5;
  const double scy = s.y + s.height * 0.5;
  const bool vertical_move = direction == FocusDirection::Up || direction == FocusDirection::Down;

  using Key = std::tuple<double, double, double, double, double>;
  auto less = [](const Key& a, const Key& b) {
    // Element by element in the total order of doubles; the values are never NaN here,
    // but compare as the total order would all the same.
    auto cmp = [](double x, double y) { return std::strong_order(x, y); };
    for (auto c : {cmp(std::get<0>(a), std::get<0>(b)), cmp(std::get<1>(a), std::get<1>(b)),
                   cmp(std::get<2>(a), std::get<2>(b)), cmp(std::get<3>(a), std::get<3>(b)),
                   cmp(std::get<4>(a), std::get<4>(b))}) {
      if (c != 0) return c < 0;
    }
    return false;
  };

  std::optional<Uuid> best;
  Key best_key{};
  for (const auto& entry : rects) {
    if (entry.id == current) continue;
    const Rect& c = entry.rect;
    const double ccx = c.x + c.width * 0.5;
    const double ccy = c.y + c.height * 0.5;
    double gap = 0, centre = 0;
    switch (direction) {
      case FocusDirection::Up:
        // The candidate's centre must lie beyond the start's centre by more than the rounding
        // tolerance; otherwise `continue` goes on to the next rectangle.
        if (!(ccy < scy - kEps)) continue;
        gap = s.y - (c.y + c.height);
        centre = scy - ccy;
        break;
      case FocusDirection::Down:
        if (!(ccy > scy + kEps)) continue;
        gap = c.y - (s.y + s.height);
        centre = ccy - scy;
        break;
      case FocusDirection::Left:
        if (!(ccx < scx - kEps)) continue;
        gap = s.x - (c.x + c.width);
        centre = scx - ccx;
        break;
      case FocusDirection::Right:
        if (!(ccx > scx + kEps)) continue;
        gap = c.x - (s.x + s.width);
        centre = ccx - scx;
        break;
    }
    // Rounding can give neighbours that share an edge a tiny negative gap, which would beat a true
    // zero.
    gap = std::max(0.0, gap);
    const double s_lo = vertical_move ? s.x : s.y;
    const double s_hi = vertical_move ? s.x + s.width : s.y + s.height;
    const double c_lo = vertical_move ? c.x : c.y;
    const double c_hi = vertical_move ? c.x + c.width : c.y + c.height;
    const double overlap = std::max(0.0, std::min(s_hi, c_hi) - std::max(s_lo, c_lo));
    // Panes that meet only at a corner overlap by zero and count as a miss, so at equal gaps a
    // pane facing the start wins over a diagonal one.
    const double miss = overlap > kEps ? 0.0 : 1.0;
    double separation = 0.0;
    if (s_hi < c_lo) {
      separation = c_lo - s_hi;
    } else if (s_lo > c_hi) {
      separation = s_lo - c_hi;
    }
    // Smaller wins, element by element; the minus makes the larger overlap win. With A as the left
    // half and B above C on the right, 0.3 and 0.7 high, going right from A ties on the first
    // three and C wins with -0.7 against -0.3.
    Key key{gap, miss, separation, -overlap, centre};
    // A full tie keeps the earlier leaf in tree order: were B and C both 0.5 high, B would be
    // chosen.
    if (!best || less(key, best_key)) {
      best = entry.id;
      best_key = key;
    }
  }
  return best;
}

}  // namespace zelk::workspace

/*
 * Gives the layout model its texts, defaults, errors and tree searches. The enum texts double as
 * the stored names, because the record writer puts them into the JSON. The tree queries share a
 * few recursive helpers that visit a pane before its children, so finding, listing and counting
 * follow one order. No state is kept between calls: each query walks the tree it is given, and its
 * cost grows with the number of panes.
 */
#include "workspace/model.h"

#include <algorithm>

namespace zelk::workspace {

std::string_view to_string(SurfaceType v) {
  switch (v) {
    case SurfaceType::Terminal:
      return "Terminal";
    case SurfaceType::Browser:
      return "Browser";
    case SurfaceType::File:
      return "File";
    case SurfaceType::Markdown:
      return "Markdown";
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can still
  // warn when a new enumerator has no case.
  return "Terminal";
}

std::string_view to_string(SplitDirection v) {
  return v == SplitDirection::Vertical ? "Vertical" : "Horizontal";
}

std::string_view to_string(TerminalLifecycleStatus v) {
  switch (v) {
    case TerminalLifecycleStatus::Starting:
      return "Starting";
    case TerminalLifecycleStatus::Running:
      return "Running";
    case TerminalLifecycleStatus::Exited:
      return "Exited";
    case TerminalLifecycleStatus::Failed:
      return "Failed";
  }
  return "Exited";
}

std::string_view to_string(DefaultLayout v) {
  switch (v) {
    case DefaultLayout::Tiled:
      return "Tiled";
    case DefaultLayout::Stacked:
      return "Stacked";
    case DefaultLayout::Single:
      return "Single";
  }
  return "Tiled";
}

TerminalSurfaceState default_terminal_surface_state() {
  return TerminalSurfaceState{};
}

PaneMetadata default_pane_metadata() {
  PaneMetadata m;
  m.created_at = text::now_utc();
  return m;
}

WorkspaceConfig default_workspace_config() {
  return WorkspaceConfig{};
}

WorkspaceMetadata fresh_workspace_metadata() {
  WorkspaceMetadata m;
  // One clock reading serves all three times, so a new workspace has exactly equal stamps.
  TimePoint now = text::now_utc();
  m.created_at = now;
  m.updated_at = now;
  m.last_active = now;
  return m;
}

// ---- Errors ----

WorkspaceError WorkspaceError::workspace_not_found(const Uuid& id) {
  return {Kind::WorkspaceNotFound, id.to_string()};
}
WorkspaceError WorkspaceError::pane_not_found(const Uuid& id) {
  return {Kind::PaneNotFound, id.to_string()};
}
WorkspaceError WorkspaceError::layout(std::string detail) {
  return {Kind::Layout, std::move(detail)};
}
WorkspaceError WorkspaceError::serialization(std::string detail) {
  return {Kind::Serialization, std::move(detail)};
}
WorkspaceError WorkspaceError::internal(std::string detail) {
  return {Kind::Internal, std::move(detail)};
}

std::string WorkspaceError::to_string() const {
  // Stays empty for a kind outside the enumerators, and the result is then the detail alone.
  std::string_view prefix;
  switch (kind) {
    case Kind::WorkspaceNotFound:
      prefix = "Workspace not found: ";
      break;
    case Kind::PaneNotFound:
      prefix = "Pane not found: ";
      break;
    case Kind::SurfaceNotFound:
      prefix = "Surface not found: ";
      break;
    case Kind::Layout:
      prefix = "Layout error: ";
      break;
    case Kind::Persistence:
      prefix = "Persistence error: ";
      break;
    case Kind::Focus:
      prefix = "Focus error: ";
      break;
    case Kind::Serialization:
      prefix = "Serialization error: ";
      break;
    case Kind::Internal:
      prefix = "Internal error: ";
      break;
  }
  return std::string(prefix) + detail;
}

// ---- Tree queries ----

namespace {

// Depth first; the first match ends the search. The pointer leads into the vectors themselves, so
// adding or removing panes can leave it dangling.
template <typename P>
P* find_pane_impl(std::vector<P>& panes, const Uuid& id) {
  for (auto& pane : panes) {
    if (pane.id == id) return &pane;
    if (auto* found = find_pane_impl(pane.children, id)) return found;
  }
  return nullptr;
}

// S appears only in the return type and cannot be deduced, so the callers and the recursion name
// both template arguments.
template <typename P, typename S>
S* find_surface_impl(std::vector<P>& panes, const Uuid& id) {
  for (auto& pane : panes) {
    for (auto& surface : pane.surfaces) {
      if (surface.id == id) return &surface;
    }
    if (auto* found = find_surface_impl<P, S>(pane.children, id)) return found;
  }
  return nullptr;
}

// For a root A with children B and C, where C holds D and E, this appends B, D, E; collect_ids
// appends A, B, C, D, E.
void collect_leaves(const std::vector<Pane>& panes, std::vector<Uuid>& out) {
  for (const auto& pane : panes) {
    if (pane.is_leaf()) {
      out.push_back(pane.id);
    } else {
      collect_leaves(pane.children, out);
    }
  }
}

void collect_ids(const std::vector<Pane>& panes, std::vector<Uuid>& out) {
  for (const auto& pane : panes) {
    out.push_back(pane.id);
    collect_ids(pane.children, out);
  }
}

// Adds to c without resetting it, which lets one counter run through the whole recursion; the
// caller starts it at zero.
void count(const std::vector<Pane>& panes, PaneAndSurfaceCount& c) {
  for (const auto& pane : panes) {
    c.panes += 1;
    c.surfaces += pane.surfaces.size();
    count(pane.children, c);
  }
}

}  // namespace

Pane* find_pane(std::vector<Pane>& panes, const Uuid& id) {
  return find_pane_impl(panes, id);
}

const Pane* find_pane(const std::vector<Pane>& panes, const Uuid& id) {
  // The search only reads, and the result becomes const again on return, so the cast lets both
  // overloads share one helper.
  return find_pane_impl(const_cast<std::vector<Pane>&>(panes), id);
}

Surface* find_surface(std::vector<Pane>& panes, const Uuid& id) {
  return find_surface_impl<Pane, Surface>(panes, id);
}

const Surface* find_surface(const std::vector<Pane>& panes, const Uuid& id) {
  return find_surface_impl<Pane, Surface>(const_cast<std::vector<Pane>&>(panes), id);
}

std::vector<Uuid> collect_leaf_ids(const std::vector<Pane>& panes) {
  std::vector<Uuid> out;
  collect_leaves(panes, out);
  return out;
}

std::vector<Uuid> collect_pane_ids(const std::vector<Pane>& panes) {
  std::vector<Uuid> out;
  collect_ids(panes, out);
  return out;
}

std::size_t count_panes(const std::vector<Pane>& panes) {
  return count_panes_and_surfaces(panes).panes;
}

PaneAndSurfaceCount count_panes_and_surfaces(const std::vector<Pane>& panes) {
  PaneAndSurfaceCount c;
  count(panes, c);
  return c;
}

std::optional<Uuid> first_leaf_id(const Pane& pane) {
  if (pane.is_leaf()) return pane.id;
  for (const auto& child : pane.children) {
    if (auto id = first_leaf_id(child)) return id;
  }
  // A pane without children is itself a leaf, so the first child already yields an id and the loop
  // returns before this point.
  return std::nullopt;
}

std::size_t pane_tree_depth(const std::vector<Pane>& panes) {
  std::size_t depth = 0;
  // A leaf counts 1 + 0. A root holding a leaf and a container with one leaf gives 1 + max(1, 2) =
  // 3.
  for (const auto& pane : panes) depth = std::max(depth, 1 + pane_tree_depth(pane.children));
  return depth;
}

}  // namespace zelk::workspace

/*
 * Lists the surfaces of a pane tree, as ids or as ids with their terminal state. One recursive
 * walk serves the three collectors that take a single pane; each hands it a visitor that picks and
 * appends. The two that take several panes call those per pane and join the results in the order
 * given. The lists hold copies, and an empty tree gives an empty list.
 */
#include "core/terminal_queries.h"

namespace zelk::core {
namespace {

// A pane's own surfaces come before its children's: surface 1 with child panes holding 2 and 3
// gives 1, 2, 3.
template <typename Visit>
void walk_surfaces(const workspace::Pane& pane, Visit& visit) {
  for (const auto& surface : pane.surfaces) visit(surface);
  for (const auto& child : pane.children) walk_surfaces(child, visit);
}

bool is_terminal(const workspace::Surface& s) {
  return s.surface_type == workspace::SurfaceType::Terminal;
}

}  // namespace

std::vector<text::Uuid> collect_subtree_surface_ids(const workspace::Pane& pane) {
  std::vector<text::Uuid> ids;
  auto visit = [&](const workspace::Surface& s) { ids.push_back(s.id); };
  walk_surfaces(pane, visit);
  return ids;
}

std::vector<text::Uuid> collect_terminal_surface_ids(const workspace::Pane& pane) {
  std::vector<text::Uuid> ids;
  auto visit = [&](const workspace::Surface& s) {
    if (is_terminal(s)) ids.push_back(s.id);
  };
  walk_surfaces(pane, visit);
  return ids;
}

std::vector<std::pair<text::Uuid, workspace::TerminalSurfaceState>> collect_terminal_states(
    const workspace::Pane& pane) {
  std::vector<std::pair<text::Uuid, workspace::TerminalSurfaceState>> out;
  auto visit = [&](const workspace::Surface& s) {
    if (!is_terminal(s)) return;
    // A terminal without stored state is listed with the default one, so the ids match
    // collect_terminal_surface_ids entry for entry.
    out.emplace_back(s.id, s.terminal ? *s.terminal : workspace::default_terminal_surface_state());
  };
  walk_surfaces(pane, visit);
  return out;
}

std::vector<text::Uuid> collect_all_surface_ids(const std::vector<workspace::Pane>& panes) {
  std::vector<text::Uuid> ids;
  for (const auto& pane : panes) {
    auto more = collect_subtree_surface_ids(pane);
    ids.insert(ids.end(), more.begin(), more.end());
  }
  return ids;
}

std::vector<text::Uuid> collect_all_terminal_surface_ids(
    const std::vector<workspace::Pane>& panes) {
  std::vector<text::Uuid> ids;
  for (const auto& pane : panes) {
    auto more = collect_terminal_surface_ids(pane);
    ids.insert(ids.end(), more.begin(), more.end());
  }
  return ids;
}

}  // namespace zelk::core

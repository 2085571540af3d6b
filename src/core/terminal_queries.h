#pragma once
// Read-only walks over a pane tree for its terminal surfaces. Every walk is depth first:
// a pane's own surfaces in order, then its children, then the next pane.
#include <utility>
#include <vector>

#include "workspace/model.h"

namespace zelk::core {

// Every surface of the pane and of all panes below it, whatever its type.
std::vector<text::Uuid> collect_subtree_surface_ids(const workspace::Pane& pane);

// The terminal surfaces in and below the pane.
std::vector<text::Uuid> collect_terminal_surface_ids(const workspace::Pane& pane);

// The terminal surfaces with their stored state (the default state when one has none).
std::vector<std::pair<text::Uuid, workspace::TerminalSurfaceState>> collect_terminal_states(
    const workspace::Pane& pane);

// The same walks over a workspace's root panes, joined in order.
std::vector<text::Uuid> collect_all_surface_ids(const std::vector<workspace::Pane>& panes);
std::vector<text::Uuid> collect_all_terminal_surface_ids(const std::vector<workspace::Pane>& panes);

}  // namespace zelk::core

#pragma once
// What the session file derives from one workspace's snapshot value (an envelope with its
// `workspace`, or the bare workspace record): the split structure of its panes, the pane
// and surface counts, and a copy without terminal output. None of these ever fails: keys
// that are missing give nulls, zeros and empty arrays.
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace zelk::session {

// One pane reduced to its split structure and the number of its surfaces.
nlohmann::json build_layout_tree_json(const nlohmann::json& pane);

// One layout tree per root pane, in order.
nlohmann::json build_split_tree_json(const nlohmann::json& snapshot);

struct PaneSurfaceCounts {
  std::size_t panes = 0;  // containers and leaves alike
  std::size_t surfaces = 0;
  bool operator==(const PaneSurfaceCounts&) const = default;
};
PaneSurfaceCounts count_snapshot_panes_and_surfaces(const nlohmann::json& snapshot);

// A copy whose terminals hold no scrollback text (each one emptied is marked
// `scrollback_stripped`); none when the value has no pane list.
std::optional<nlohmann::json> strip_snapshot_scrollback(const nlohmann::json& snapshot);

}  // namespace zelk::session

/*
 * Walks the pane trees of a workspace snapshot to derive a split tree, pane and surface counts,
 * and a copy without scrollback. Each walk recurses through `children`, and the two read-only ones
 * pick their starting panes the same way. Lookups go through helpers that turn a missing or
 * mistyped member into an empty array, so the recursion needs no checks of its own.
 */
#include "session/layout_tree.h"

#include <nlohmann/json.hpp>

#include "session/members.h"

namespace zelk::session {
namespace {

using nlohmann::json;

// One shared static array, so that array_member can return a reference that outlives the call.
const json& empty_array() {
  static const json empty = json::array();
  return empty;
}

// The member `key` of an object when it is an array; an empty array otherwise.
const json& array_member(const json& value, const char* key) {
  if (!value.is_object()) return empty_array();
  auto it = value.find(key);
  return it != value.end() && it->is_array() ? *it : empty_array();
}

// The panes the layout trees and the counts start from: those of the envelope's
// `workspace` when there is one, else the value's own.
const json& root_panes(const json& snapshot) {
  // A `workspace` key decides even when it holds no pane list: the result is then empty and the
  // value's own `panes` are not looked at.
  if (snapshot.is_object()) {
    auto base = snapshot.find("workspace");
    if (base != snapshot.end()) return array_member(*base, "panes");
  }
  return array_member(snapshot, "panes");
}

// Adds to the caller's counts. A container without surfaces whose two children hold 1 and 2
// surfaces gives 3 panes and 3 surfaces.
void count_panes(const json& panes, PaneSurfaceCounts& counts) {
  for (const auto& pane : panes) {
    ++counts.panes;
    counts.surfaces += array_member(pane, "surfaces").size();
    count_panes(array_member(pane, "children"), counts);
  }
}

void strip_panes(json& panes) {
  for (auto& pane : panes) {
    if (!pane.is_object()) continue;
    auto surfaces = pane.find("surfaces");
    if (surfaces != pane.end() && surfaces->is_array()) {
      for (auto& surface : *surfaces) {
        if (!surface.is_object()) continue;
        auto terminal = surface.find("terminal");
        if (terminal == surface.end() || !terminal->is_object()) continue;
        auto scrollback = terminal->find("scrollback_base64");
        // Terminals with no text are skipped before the marker is set, so `scrollback_stripped` is
        // added only where text was really removed.
        if (scrollback == terminal->end() || !scrollback->is_string() ||
            scrollback->get_ref<const std::string&>().empty()) {
          continue;
        }
        *scrollback = "";
        (*terminal)["scrollback_stripped"] = true;
      }
    }
    auto children = pane.find("children");
    if (children != pane.end() && children->is_array()) strip_panes(*children);
  }
}

}  // namespace

json build_layout_tree_json(const json& pane) {
  // Starts as an array, so a leaf reports `[]` rather than null.
  json children = json::array();
  for (const auto& child : array_member(pane, "children")) {
    children.push_back(build_layout_tree_json(child));
  }
  return json{{"children", std::move(children)},
              {"id", member_or_null(pane, "id")},
              {"label", member_or_null(pane, "label")},
              {"maximized", member_or_null(pane, "maximized")},
              {"split_direction", member_or_null(pane, "split_direction")},
              {"split_ratio", member_or_null(pane, "split_ratio")},
              {"surface_count", array_member(pane, "surfaces").size()}};
}

json build_split_tree_json(const json& snapshot) {
  json trees = json::array();
  for (const auto& pane : root_panes(snapshot)) trees.push_back(build_layout_tree_json(pane));
  return trees;
}

PaneSurfaceCounts count_snapshot_panes_and_surfaces(const json& snapshot) {
  PaneSurfaceCounts counts;
  count_panes(root_panes(snapshot), counts);
  return counts;
}

std::optional<json> strip_snapshot_scrollback(const json& snapshot) {
  // The edits go to this copy; `panes` points into it, and the caller's value stays untouched.
  json copy = snapshot;
  json* panes = nullptr;
  // Unlike root_panes, a `workspace` without a pane list falls back to the value's own.
  if (copy.is_object()) {
    auto base = copy.find("workspace");
    if (base != copy.end() && base->is_object()) {
      auto inner = base->find("panes");
      if (inner != base->end() && inner->is_array()) panes = &*inner;
    }
    if (panes == nullptr) {
      auto own = copy.find("panes");
      if (own != copy.end() && own->is_array()) panes = &*own;
    }
  }
  if (panes == nullptr) return std::nullopt;
  strip_panes(*panes);
  return copy;
}

}  // namespace zelk::session

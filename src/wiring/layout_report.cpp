// workspace_get_layout: one workspace's split tree as the engine keeps it, beside the flat
// list of its panes with their surfaces, both read under one hold of the manager's lock.
#include <nlohmann/json.hpp>

#include "core/handles.h"
#include "core/service.h"
#include "json/args.h"
#include "text/ascii.h"
#include "wiring/handlers.h"
#include "wiring/rows.h"

namespace zelk::wiring {
namespace {

// The tree spells the direction as the engine does ("Horizontal").
nlohmann::json build_layout_tree_node(const workspace::Pane& pane) {
  // Each child is converted before its parent's object is built, so the whole subtree nests under
  // "children". A leaf gets an empty array there, never null.
  nlohmann::json children = nlohmann::json::array();
  for (const auto& child : pane.children) children.push_back(build_layout_tree_node(child));
  // Stays null for a pane that has no split direction, so the key is present on every node.
  nlohmann::json direction = nullptr;
  if (pane.split_direction) direction = workspace::to_string(*pane.split_direction);
  return {{"children", std::move(children)},
          {"id", core::pane_handle(pane.id)},
          {"label", pane.label},
          {"maximized", pane.maximized},
          {"split_direction", std::move(direction)},
          {"split_ratio", pane.split_ratio},
          {"surface_count", pane.surfaces.size()}};
}

// Pre-order, so a parent comes before its children; the direction in lower case.
void collect_layout_pane_rows(const std::vector<workspace::Pane>& panes, nlohmann::json& rows) {
  // These rows carry neither a parent id nor a child list, so nesting can be read only from
  // split_tree. Both outputs build the id with pane_handle, which lets a reader match a row to its
  // tree node.
  for (const auto& pane : panes) {
    nlohmann::json direction = nullptr;
    if (pane.split_direction)
      direction = text::ascii_lower(workspace::to_string(*pane.split_direction));
    nlohmann::json active_surface = nullptr;
    if (pane.active_surface) active_surface = core::surface_handle(*pane.active_surface);
    rows.push_back({{"active_surface", std::move(active_surface)},
                    {"id", core::pane_handle(pane.id)},
                    {"label", pane.label},
                    {"maximized", pane.maximized},
                    {"split_direction", std::move(direction)},
                    {"split_ratio", pane.split_ratio},
                    {"surfaces", collect_terminal_restore_rows(pane.surfaces)}});
    // Recursing after the push is what keeps the order: a pane A with children B and C, followed
    // by a sibling D, gives A, B, C, D.
    collect_layout_pane_rows(pane.children, rows);
  }
}

}  // namespace

// A missing or malformed handle is answered as an invalid argument before the manager is locked; a
// workspace the manager can't find is answered as not found.
Answer get_workspace_layout(WiringService& s, const nlohmann::json& args) {
  auto handle =
      json::required(json::arg_string_any(args, {"workspace", "handle"}), "workspace required");
  if (!handle) return std::unexpected(protocol::Error::invalid_argument(handle.error()));
  auto id = core::parse_workspace_handle(*handle);
  if (!id) return std::unexpected(protocol::Error::invalid_argument(id.error()));

  // The guard must live until the return: ws below is a reference reached through the lookup, not
  // a copy, and both walks read panes that another thread could change once the lock is released.
  auto manager = s.core->lock_workspace_manager();
  auto found = manager->get_workspace(*id);
  if (!found) return std::unexpected(protocol::Error::not_found(found.error().to_string()));
  auto tree = manager->list_workspace_panes(*id);
  if (!tree) return std::unexpected(protocol::Error(tree.error().to_string()));
  const workspace::Workspace& ws = **found;
  nlohmann::json split_tree = nlohmann::json::array();
  // The nested form is built from list_workspace_panes, the flat form below from the workspace's
  // own panes.
  for (const auto& node : *tree) split_tree.push_back(build_layout_tree_node(node));
  nlohmann::json panes = nlohmann::json::array();
  collect_layout_pane_rows(ws.panes, panes);
  nlohmann::json active_pane = nullptr;
  if (ws.active_pane) active_pane = core::pane_handle(*ws.active_pane);
  return nlohmann::json{{"active_pane", std::move(active_pane)},
                        {"id", core::workspace_handle(ws.id)},
                        {"name", ws.name},
                        {"panes", std::move(panes)},
                        {"split_tree", std::move(split_tree)}};
}

}  // namespace zelk::wiring

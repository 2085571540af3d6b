/*
 * Carries out pane operations on a workspace: it parses the handles, changes the pane tree through
 * the workspace manager and has the result saved. Operations that start no shell make their change
 * inside the service's change_workspace, which ties the change to its save. New terminals take
 * another path: the spawn spec is prepared, the pane is added under the manager's lock, the lock
 * is released and the shell is started. That path passes along a callback that can remove the pane
 * again.
 */
#include "core/pane_ops.h"

#include <array>
#include <functional>
#include <type_traits>

#include "core/handles.h"
#include "core/terminal_queries.h"
#include "core/terminal_surfaces.h"

namespace zelk::core {
namespace {

using text::Uuid;
using workspace::WorkspaceError;
using workspace::WorkspaceManager;

Result<Uuid> parse_pane(std::string_view handle) {
  return parse_entity_handle(handle, "pane");
}

// Runs one engine change and keeps it only when the workspace could be saved with it. An
// engine refusal changes nothing and saves nothing.
template <typename T, typename Change>
Result<T> change_and_save(CoreService& service, const Uuid& workspace_id, Change&& change) {
  // Lives outside the callback because the callback can only report a bool or an error text, while
  // the engine's own result must reach the caller. Its initial value is never returned: a failure
  // leaves through the check on kept.
  std::expected<T, WorkspaceError> outcome;
  auto kept =
      service.change_workspace(workspace_id, [&](WorkspaceManager& manager) -> Result<bool> {
        outcome = change(manager);
        if (!outcome) return std::unexpected(outcome.error().to_string());
        // Reports that the workspace changed; it is unrelated to the value in outcome, even when T
        // is bool.
        return true;
      });
  if (!kept) return std::unexpected(kept.error());
  // With T void there is no value to move out, so the two cases need separate code.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*outcome);
  }
}

// Parses the workspace handle and then each pane handle, in argument order.
template <std::size_t N>
Result<std::pair<Uuid, std::array<Uuid, N>>> parse_handles(
    std::string_view workspace, const std::array<std::string_view, N>& panes) {
  auto workspace_id = parse_workspace_handle(workspace);
  if (!workspace_id) return std::unexpected(workspace_id.error());
  std::array<Uuid, N> ids{};
  // The first bad handle ends the parse, so no operation runs with only some of its ids. With N of
  // 0 the loop is skipped and only the workspace handle is checked.
  for (std::size_t i = 0; i < N; ++i) {
    auto id = parse_pane(panes[i]);
    if (!id) return std::unexpected(id.error());
    ids[i] = *id;
  }
  return std::pair{*workspace_id, ids};
}

}  // namespace

Result<void> close_pane(CoreService& service, std::string_view workspace, std::string_view pane) {
  auto parsed = parse_handles<1>(workspace, {pane});
  if (!parsed) return std::unexpected(parsed.error());
  const auto& [workspace_id, ids] = *parsed;
  const Uuid& pane_id = ids[0];

  // Collecting the surfaces and closing the pane under one hold means no surface can join
  // the pane in between and keep a shell running after its pane is gone.
  std::vector<Uuid> surfaces;
  auto closed =
      service.change_workspace(workspace_id, [&](WorkspaceManager& manager) -> Result<bool> {
        auto w = manager.get_workspace(workspace_id);
        if (!w) return std::unexpected(w.error().to_string());
        const workspace::Pane* found = workspace::find_pane((*w)->panes, pane_id);
        if (!found) return std::unexpected("pane not found: " + pane_id.to_string());
        // Must come before the close, since the ids are read from the pane's subtree. A pane that
        // contains other panes yields the surfaces of all of them.
        surfaces = collect_subtree_surface_ids(*found);
        if (auto done = manager.close_pane(workspace_id, pane_id); !done) {
          return std::unexpected(done.error().to_string());
        }
        return true;
      });
  // A close the store refused left the panes and their shells as they were.
  if (!closed) return closed;
  // Reached only once the close has been kept, and before the shells are stopped.
  service.tell_closed(workspace_handle(workspace_id), false);
  // A failure to stop a session is returned as the result although the pane is already closed by
  // then.
  return stop_surface_sessions(service, surfaces);
}

namespace {

// What a new pane changes beside the tree: the workspace's change time and focus.
struct BeforeNewPane {
  text::TimePoint changed_at;
  std::optional<Uuid> active_pane;
};

BeforeNewPane before_new_pane(const workspace::Workspace& w) {
  return {w.metadata.updated_at, w.active_pane};
}

// Removes the pane again when the workspace could not be saved with its new shell, and
// puts the change time and the focus back as they were before it came.
std::function<void()> taking_back(CoreService& service, const Uuid& workspace_id,
                                  const Uuid& pane_id, BeforeNewPane before) {
  // The service is captured by reference and must outlive the callback; the ids and the earlier
  // state are copied, so the callback does not depend on the locals of the function that made it.
  return [&service, workspace_id, pane_id, before] {
    auto manager = service.lock_workspace_manager();
    // When the pane could not be taken back, the change time and focus are left alone too.
    if (!manager->take_back_pane(workspace_id, pane_id)) return;
    auto w = manager->get_workspace(workspace_id);
    if (!w) return;
    (*w)->metadata.updated_at = before.changed_at;
    // The manager was unlocked while the shell was starting, so the pane that had the focus may
    // have been closed or split since. Focus returns to it only if it still exists and is still a
    // leaf.
    if (before.active_pane && workspace::find_pane((*w)->panes, *before.active_pane) &&
        workspace::find_pane((*w)->panes, *before.active_pane)->is_leaf()) {
      (*w)->active_pane = before.active_pane;
    }
  };
}

}  // namespace

Result<PaneSplitResult> split_pane(CoreService& service, std::string_view workspace,
                                   std::string_view pane, workspace::SplitDirection direction,
                                   std::optional<TerminalSpawnSpec> spec) {
  auto parsed = parse_handles<1>(workspace, {pane});
  if (!parsed) return std::unexpected(parsed.error());
  const auto& [workspace_id, ids] = *parsed;

  // Done before the tree is touched, so a spec that cannot be built leaves the workspace without a
  // new pane.
  auto prepared = prepare_spawn_spec(service, workspace_id, std::move(spec));
  if (!prepared) return std::unexpected(prepared.error());

  // The split and its terminal surface are one step, so no half-made pane is ever seen.
  workspace::SplitChildren children;
  // Chosen here because the surface is added inside the locked block and its shell is started
  // after it, both under the same id.
  const Uuid surface_id = Uuid::new_v4();
  BeforeNewPane before;
  {
    auto manager = service.lock_workspace_manager();
    auto w = manager->get_workspace(workspace_id);
    if (!w) return std::unexpected(w.error().to_string());
    // Must be read before the split, which may move the focus and the change time that taking_back
    // later restores.
    before = before_new_pane(**w);
    // The split itself checks its two panes; the surface it gets is checked here.
    if (auto room = workspace::check_room_for(**w, 0, 1); !room) {
      return std::unexpected(room.error().to_string());
    }
    auto split = manager->split_leaf_pane(workspace_id, ids[0], direction);
    if (!split) return std::unexpected(split.error().to_string());
    children = *split;
    // The new surface goes into the second child, which is also the pane that taking_back removes.
    if (auto added = add_terminal_surface(**w, children.second, surface_id); !added) {
      return std::unexpected(added.error());
    }
  }

  // Runs after the locked block has ended, because the callback passed here locks the manager
  // itself.
  if (auto started =
          spawn_terminal_surface(service, workspace_id, surface_id, *prepared,
                                 taking_back(service, workspace_id, children.second, before));
      !started) {
    return std::unexpected(started.error());
  }
  return PaneSplitResult{pane_handle(children.first), pane_handle(children.second),
                         surface_handle(surface_id)};
}

Result<SurfaceRef> create_surface(CoreService& service, std::string_view workspace,
                                  workspace::SurfaceType type,
                                  std::optional<workspace::SplitDirection> direction,
                                  std::optional<TerminalSpawnSpec> spec) {
  auto workspace_id = parse_workspace_handle(workspace);
  if (!workspace_id) return std::unexpected(workspace_id.error());

  // No shell is involved here, so the engine change and its save fit into one change_and_save, and
  // any spec passed in is ignored.
  if (type != workspace::SurfaceType::Terminal) {
    auto created = change_and_save<workspace::NewPaneSurface>(
        service, *workspace_id,
        [&](WorkspaceManager& m) { return m.split_pane(*workspace_id, type, direction); });
    if (!created) return std::unexpected(created.error());
    return SurfaceRef{pane_handle(created->pane), surface_handle(created->surface)};
  }

  // Prepared first: a spec that cannot be built leaves nothing to take back.
  auto prepared = prepare_spawn_spec(service, *workspace_id, std::move(spec));
  if (!prepared) return std::unexpected(prepared.error());

  workspace::NewPaneSurface created;
  BeforeNewPane before;
  {
    auto manager = service.lock_workspace_manager();
    auto w = manager->get_workspace(*workspace_id);
    if (!w) return std::unexpected(w.error().to_string());
    // Taken before split_pane for the same reason as in the function above: afterwards the old
    // focus could no longer be read.
    before = before_new_pane(**w);
    // The engine makes the pane and its surface in one call, so unlike split_pane above no surface
    // id is chosen here.
    auto made = manager->split_pane(*workspace_id, type, direction);
    if (!made) return std::unexpected(made.error().to_string());
    created = *made;
  }
  // The new pane is already in the tree at this point; the callback is what removes it if it
  // cannot be saved with its shell.
  if (auto started =
          spawn_terminal_surface(service, *workspace_id, created.surface, *prepared,
                                 taking_back(service, *workspace_id, created.pane, before));
      !started) {
    return std::unexpected(started.error());
  }
  return SurfaceRef{pane_handle(created.pane), surface_handle(created.surface)};
}

Result<void> focus_pane(CoreService& service, std::string_view workspace, std::string_view pane) {
  auto parsed = parse_handles<1>(workspace, {pane});
  if (!parsed) return std::unexpected(parsed.error());
  // w is the workspace id and p the array of pane ids in argument order; the functions below use
  // the same two names.
  const auto& [w, p] = *parsed;
  return change_and_save<void>(service, w,
                               [&](WorkspaceManager& m) { return m.focus_pane(w, p[0]); });
}

Result<void> swap_panes(CoreService& service, std::string_view workspace, std::string_view first,
                        std::string_view second) {
  auto parsed = parse_handles<2>(workspace, {first, second});
  if (!parsed) return std::unexpected(parsed.error());
  const auto& [w, p] = *parsed;
  return change_and_save<void>(service, w,
                               [&](WorkspaceManager& m) { return m.swap_panes(w, p[0], p[1]); });
}

Result<void> resize_pane(CoreService& service, std::string_view workspace, std::string_view pane,
                         double delta) {
  auto parsed = parse_handles<1>(workspace, {pane});
  if (!parsed) return std::unexpected(parsed.error());
  const auto& [w, p] = *parsed;
  return change_and_save<void>(service, w,
                               [&](WorkspaceManager& m) { return m.resize_pane(w, p[0], delta); });
}

Result<void> set_pane_split_ratio(CoreService& service, std::string_view workspace,
                                  std::string_view pane, double ratio) {
  auto parsed = parse_handles<1>(workspace, {pane});
  if (!parsed) return std::unexpected(parsed.error());
  const auto& [w, p] = *parsed;
  return change_and_save<void>(
      service, w, [&](WorkspaceManager& m) { return m.set_pane_split_ratio(w, p[0], ratio); });
}

Result<void> balance_panes(CoreService& service, std::string_view workspace) {
  // An empty pane list: the call only checks and parses the workspace handle.
  auto parsed = parse_handles<0>(workspace, {});
  if (!parsed) return std::unexpected(parsed.error());
  const Uuid w = parsed->first;
  return change_and_save<void>(service, w,
                               [&](WorkspaceManager& m) { return m.equalize_pane_sizes(w); });
}

Result<bool> maximize_pane(CoreService& service, std::string_view workspace,
                           std::string_view pane) {
  auto parsed = parse_handles<1>(workspace, {pane});
  if (!parsed) return std::unexpected(parsed.error());
  const auto& [w, p] = *parsed;
  // The engine's bool is the caller's answer, not a sign of change: a toggle that yields false
  // still reports a change to change_workspace, just as one that yields true does.
  return change_and_save<bool>(
      service, w, [&](WorkspaceManager& m) { return m.toggle_pane_maximized(w, p[0]); });
}

Result<void> move_pane(CoreService& service, std::string_view workspace, std::string_view pane,
                       std::string_view target) {
  auto parsed = parse_handles<2>(workspace, {pane, target});
  if (!parsed) return std::unexpected(parsed.error());
  const auto& [w, p] = *parsed;
  // The order matters: p[0] is the pane that moves and p[1] is its target.
  return change_and_save<void>(service, w,
                               [&](WorkspaceManager& m) { return m.move_pane(w, p[0], p[1]); });
}

Result<std::optional<std::string>> focus_pane_direction(CoreService& service,
                                                        std::string_view workspace,
                                                        workspace::FocusDirection direction) {
  auto workspace_id = parse_workspace_handle(workspace);
  if (!workspace_id) return std::unexpected(workspace_id.error());
  std::optional<std::string> focused;
  // Calls change_workspace directly because change_and_save reports every success as a change,
  // while a focus that had nowhere to go must report none.
  auto moved = service.change_workspace(*workspace_id, [&](WorkspaceManager& m) -> Result<bool> {
    auto focus = m.focus_pane_in_direction(*workspace_id, direction);
    if (!focus) return std::unexpected(focus.error().to_string());
    // Not an error: focused stays empty, and the caller receives none.
    if (!focus->moved || !focus->pane) return false;
    focused = pane_handle(*focus->pane);
    return true;
  });
  // Checked before focused is returned, so a handle set inside the callback is dropped when the
  // change could not be kept.
  if (!moved) return std::unexpected(moved.error());
  return focused;
}

}  // namespace zelk::core

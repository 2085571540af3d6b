#include "core/pane_ops.h"

#include <array>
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

// Runs one engine change with the manager locked, then saves the workspace. An engine
// refusal changes nothing and saves nothing.
template <typename T, typename Change>
Result<T> change_and_save(CoreService& service, const Uuid& workspace_id, Change&& change) {
  std::expected<T, WorkspaceError> outcome;
  {
    auto manager = service.lock_workspace_manager();
    outcome = change(*manager);
  }
  if (!outcome) return std::unexpected(outcome.error().to_string());
  if (auto saved = service.persist_workspace(workspace_id); !saved) {
    return std::unexpected(saved.error());
  }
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
  {
    auto manager = service.lock_workspace_manager();
    auto w = manager->get_workspace(workspace_id);
    if (!w) return std::unexpected(w.error().to_string());
    const workspace::Pane* found = workspace::find_pane((*w)->panes, pane_id);
    if (!found) return std::unexpected("pane not found: " + pane_id.to_string());
    surfaces = collect_subtree_surface_ids(*found);
    if (auto closed = manager->close_pane(workspace_id, pane_id); !closed) {
      return std::unexpected(closed.error().to_string());
    }
  }
  // Every shell of the closed panes is stopped even when one stop fails; the layout is
  // saved either way, since the panes are gone from memory.
  auto stopped = stop_surface_sessions(service, surfaces);
  auto saved = service.persist_workspace(workspace_id);
  if (!stopped) return stopped;
  return saved;
}

Result<PaneSplitResult> split_pane(CoreService& service, std::string_view workspace,
                                   std::string_view pane, workspace::SplitDirection direction,
                                   std::optional<TerminalSpawnSpec> spec) {
  auto parsed = parse_handles<1>(workspace, {pane});
  if (!parsed) return std::unexpected(parsed.error());
  const auto& [workspace_id, ids] = *parsed;

  auto prepared = prepare_spawn_spec(service, workspace_id, std::move(spec));
  if (!prepared) return std::unexpected(prepared.error());

  workspace::SplitChildren children;
  {
    auto manager = service.lock_workspace_manager();
    auto split = manager->split_leaf_pane(workspace_id, ids[0], direction);
    if (!split) return std::unexpected(split.error().to_string());
    children = *split;
  }

  const Uuid surface_id = Uuid::new_v4();
  {
    auto manager = service.lock_workspace_manager();
    auto w = manager->get_workspace(workspace_id);
    if (!w) return std::unexpected(w.error().to_string());
    if (auto added = add_terminal_surface(**w, children.second, surface_id); !added) {
      return std::unexpected(added.error());
    }
  }

  if (auto started = spawn_terminal_surface(service, workspace_id, surface_id, *prepared, false);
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

  workspace::NewPaneSurface created;
  {
    auto manager = service.lock_workspace_manager();
    auto made = manager->split_pane(*workspace_id, type, direction);
    if (!made) return std::unexpected(made.error().to_string());
    created = *made;
  }
  SurfaceRef ref{pane_handle(created.pane), surface_handle(created.surface)};

  if (type != workspace::SurfaceType::Terminal) {
    if (auto saved = service.persist_workspace(*workspace_id); !saved) {
      return std::unexpected(saved.error());
    }
    return ref;
  }

  auto prepared = prepare_spawn_spec(service, *workspace_id, std::move(spec));
  if (!prepared) {
    // Only building the default spec can fail here; the new pane is taken back out.
    std::expected<void, workspace::WorkspaceError> undone;
    {
      auto manager = service.lock_workspace_manager();
      undone = manager->close_pane(*workspace_id, created.pane);
    }
    if (!undone) {
      return std::unexpected(prepared.error().text + "; failed to roll back pane " +
                             created.pane.to_string() + ": " + undone.error().to_string());
    }
    return std::unexpected(prepared.error());
  }

  if (auto started =
          spawn_terminal_surface(service, *workspace_id, created.surface, *prepared, false);
      !started) {
    return std::unexpected(started.error());
  }
  return ref;
}

Result<void> focus_pane(CoreService& service, std::string_view workspace, std::string_view pane) {
  auto parsed = parse_handles<1>(workspace, {pane});
  if (!parsed) return std::unexpected(parsed.error());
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
  return change_and_save<bool>(
      service, w, [&](WorkspaceManager& m) { return m.toggle_pane_maximized(w, p[0]); });
}

Result<void> move_pane(CoreService& service, std::string_view workspace, std::string_view pane,
                       std::string_view target) {
  auto parsed = parse_handles<2>(workspace, {pane, target});
  if (!parsed) return std::unexpected(parsed.error());
  const auto& [w, p] = *parsed;
  return change_and_save<void>(service, w,
                               [&](WorkspaceManager& m) { return m.move_pane(w, p[0], p[1]); });
}

Result<std::optional<std::string>> focus_pane_direction(CoreService& service,
                                                        std::string_view workspace,
                                                        workspace::FocusDirection direction) {
  auto workspace_id = parse_workspace_handle(workspace);
  if (!workspace_id) return std::unexpected(workspace_id.error());
  std::expected<workspace::DirectionalFocus, WorkspaceError> focus;
  {
    auto manager = service.lock_workspace_manager();
    focus = manager->focus_pane_in_direction(*workspace_id, direction);
  }
  if (!focus) return std::unexpected(focus.error().to_string());
  if (!focus->moved || !focus->pane) return std::optional<std::string>();
  if (auto saved = service.persist_workspace(*workspace_id); !saved) {
    return std::unexpected(saved.error());
  }
  return std::optional<std::string>(pane_handle(*focus->pane));
}

}  // namespace zelk::core

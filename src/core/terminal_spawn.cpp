/*
 * Gets a terminal running in a workspace for callers that name no pane. spawn_terminal creates a
 * surface through create_surface and answers from its live session. ensure_workspace_terminal
 * looks for a running terminal, then restarts stored ones, and creates a new one only when neither
 * step gave any. The manager lock covers just that first look, while the workspace's start hold
 * spans the whole decision.
 */
#include "core/terminal_spawn.h"

#include <spdlog/logger.h>

#include <nlohmann/json.hpp>

#include "core/handles.h"
#include "core/pane_ops.h"
#include "core/spawn_spec.h"
#include "core/terminal_queries.h"
#include "core/terminal_status.h"
#include "core/terminal_surfaces.h"
#include "core/workspace_restore.h"
#include "runtime/logging.h"
#include "terminal/service.h"
#include "workspace/snapshot.h"

namespace zelk::core {

Result<terminal::TerminalSessionInfo> spawn_terminal(CoreService& service, TerminalSpawnSpec spec,
                                                     const std::optional<std::string>& workspace) {
  auto handle = service.require_active_workspace(workspace);
  if (!handle) return std::unexpected(handle.error());
  auto ref = create_surface(service, *handle, workspace::SurfaceType::Terminal, std::nullopt,
                            std::move(spec));
  if (!ref) return std::unexpected(ref.error());
  // create_surface answers the surface as handle text, while the terminal service looks sessions
  // up by id.
  auto surface = parse_entity_handle(ref->surface, "surface");
  if (!surface) return std::unexpected(surface.error());
  auto info = service.terminals().session_info(*surface);
  if (!info) return std::unexpected("terminal surface not found: " + surface->to_string());
  return live_terminal_info(*surface, *info);
}

Result<nlohmann::json> ensure_workspace_terminal(CoreService& service,
                                                 std::string_view workspace_handle) {
  auto workspace_id = parse_workspace_handle(workspace_handle);
  if (!workspace_id) return std::unexpected(workspace_id.error());
  // The check for a running terminal and the start that answers it are one step: a second
  // ensure of the workspace waits and then finds the terminal this one started.
  auto hold = service.terminal_starts().hold(*workspace_id);

  {
    // This block ends before any shell is started, so the manager is unlocked again for the steps
    // below, which lock it themselves.
    auto manager = service.lock_workspace_manager();
    auto w = manager->get_workspace(*workspace_id);
    if (!w) return std::unexpected(w.error().to_string());
    if (first_running_terminal((*w)->panes, service.terminals())) {
      return nlohmann::json{{"ok", true}, {"created", false}, {"reason", "already_running"}};
    }
  }

  auto stored = stored_terminals(service, *workspace_id);
  if (!stored) return std::unexpected(stored.error());
  std::uint64_t started = 0;
  // Each surface's hold is taken while the workspace's hold is kept. Code that needs both must
  // take the workspace first, or two callers could wait for each other.
  for (const auto& entry : *stored) {
    const text::Uuid& surface = entry.first;
    // Looked at again under the surface's hold, as a restart of it may have just finished.
    auto surface_hold = service.terminal_starts().hold(surface);
    auto state = terminal_surface_state(service, *workspace_id, surface);
    if (!state) return std::unexpected(state.error());
    // A terminal with a session is someone else's to run; one that was killed stays down.
    if (service.terminals().session_exists(surface) || !state->restart_requested) continue;
    auto running = restart_stored_terminal(service, *workspace_id, surface, *state);
    if (!running) return std::unexpected(running.error());
    // With three entries, one of them killed and two restarted, the count is 2. A restart that
    // answers false is not counted, and a count of 0 leads on to a new terminal.
    if (*running) ++started;
  }
  if (auto saved = service.persist_workspace(*workspace_id); !saved) {
    return std::unexpected(saved.error());
  }
  if (started > 0) return nlohmann::json{{"ok", true}, {"created", false}, {"restored", started}};

  auto spec = build_terminal_spawn_spec(service, SpawnInputs{});
  if (!spec) return std::unexpected(spec.error());
  auto ref = create_surface(service, workspace_handle, workspace::SurfaceType::Terminal,
                            std::nullopt, std::move(*spec));
  if (!ref) return std::unexpected(ref.error());
  return nlohmann::json{
      {"ok", true}, {"created", true}, {"surface", ref->surface}, {"pane", ref->handle}};
}

}  // namespace zelk::core

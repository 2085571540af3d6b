#include "core/terminal_spawn.h"

#include <spdlog/logger.h>

#include <nlohmann/json.hpp>

#include "core/handles.h"
#include "core/pane_ops.h"
#include "core/spawn_spec.h"
#include "core/terminal_queries.h"
#include "core/terminal_status.h"
#include "core/terminal_surfaces.h"
#include "runtime/logging.h"
#include "terminal/service.h"
#include "workspace/snapshot.h"

namespace zelk::core {
namespace {

using StoredTerminals = std::vector<std::pair<text::Uuid, workspace::TerminalSurfaceState>>;

Result<StoredTerminals> stored_terminals(CoreService& service, const text::Uuid& workspace_id) {
  auto manager = service.lock_workspace_manager();
  auto w = manager->get_workspace(workspace_id);
  if (!w) return std::unexpected(w.error().to_string());
  StoredTerminals out;
  for (const auto& pane : (*w)->panes) {
    auto more = collect_terminal_states(pane);
    out.insert(out.end(), std::make_move_iterator(more.begin()),
               std::make_move_iterator(more.end()));
  }
  return out;
}

// Starts one stored terminal again. Answers whether its shell runs now; an error ends the
// whole ensure.
Result<bool> bring_back(CoreService& service, const text::Uuid& workspace_id,
                        const text::Uuid& surface, const workspace::TerminalSurfaceState& state) {
  auto spec = restart_spec_for_surface(state);
  if (!spec) return std::unexpected(spec.error());
  // A console UTF-8 set-up in the arguments means the saved output is the set-up's noise.
  std::string scrollback;
  bool truncated = false;
  if (!carries_utf8_setup(spec->args)) {
    auto decoded = workspace::decode_base64(state.scrollback_base64);
    if (!decoded) return std::unexpected("invalid terminal scrollback: " + decoded.error());
    scrollback = std::move(*decoded);
    truncated = state.scrollback_truncated;
  }
  if (auto applied = apply_spawn_spec_to_surface(service, workspace_id, surface, *spec, true);
      !applied) {
    return std::unexpected(applied.error());
  }
  auto started =
      service.terminals().spawn_session_with_scrollback(surface, *spec, scrollback, truncated);
  if (!started) {
    std::string error = started.error().display();
    if (auto marked = mark_terminal_failed(service, workspace_id, surface, error); !marked) {
      return std::unexpected(marked.error());
    }
    runtime::logger("zelk_core::service")
        ->warn("failed to restart restored terminal surface_id={} error={}", surface.to_string(),
               error);
    return false;
  }
  if (auto marked = mark_terminal_running(service, workspace_id, surface, true); !marked) {
    return std::unexpected(marked.error());
  }
  return true;
}

}  // namespace

Result<terminal::TerminalSessionInfo> spawn_terminal(CoreService& service, TerminalSpawnSpec spec,
                                                     const std::optional<std::string>& workspace) {
  auto handle = service.require_active_workspace(workspace);
  if (!handle) return std::unexpected(handle.error());
  auto ref = create_surface(service, *handle, workspace::SurfaceType::Terminal, std::nullopt,
                            std::move(spec));
  if (!ref) return std::unexpected(ref.error());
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

  {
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
  for (const auto& [surface, state] : *stored) {
    // A terminal with a session is someone else's to run; one that was killed stays down.
    if (service.terminals().session_exists(surface) || !state.restart_requested) continue;
    auto running = bring_back(service, *workspace_id, surface, state);
    if (!running) return std::unexpected(running.error());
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

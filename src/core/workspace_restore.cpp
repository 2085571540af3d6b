#include "core/workspace_restore.h"

#include <spdlog/spdlog.h>

#include <string>
#include <utility>
#include <vector>

#include "core/app_state.h"
#include "core/spawn_spec.h"
#include "core/terminal_queries.h"
#include "core/terminal_surfaces.h"
#include "core/workspace_rows.h"
#include "runtime/logging.h"
#include "store/store.h"
#include "terminal/service.h"
#include "workspace/snapshot.h"

namespace zelk::core {
namespace {

std::shared_ptr<spdlog::logger> service_log() {
  return runtime::logger("zelk_core::service");
}

// Imports the row's primary snapshot, else its last-known-good copy, which then repairs
// the row. True when the workspace is now in the manager.
bool restore_row(workspace::WorkspaceManager& manager, store::PersistenceStore& store,
                 const WorkspaceRow& row) {
  auto log = service_log();
  const std::string id = row.id.to_string();
  auto primary = manager.import_workspace_snapshot(row.state_json);
  if (primary) return true;
  log->warn("primary workspace snapshot is invalid workspace_id={} error={}", id,
            primary.error().to_string());

  auto copy = load_last_known_good(store, row.id);
  if (!copy) {
    log->error(
        "failed to load last-known-good workspace snapshot workspace_id={} fallback_error={}", id,
        copy.error().to_string());
    return false;
  }
  if (!*copy) {
    log->warn("no last-known-good workspace snapshot available workspace_id={}", id);
    return false;
  }
  auto fallback = manager.import_workspace_snapshot(**copy);
  if (!fallback) {
    log->error("last-known-good workspace snapshot is invalid workspace_id={} fallback_error={}",
               id, fallback.error().to_string());
    return false;
  }
  // A failed repair still leaves the workspace usable for this run; the next save of it
  // writes a good primary anyway.
  if (auto repaired = update_workspace_state_json(store, row.id, **copy); !repaired) {
    log->error("failed to repair primary workspace snapshot workspace_id={} repair_error={}", id,
               repaired.error().to_string());
  }
  log->warn("restored last-known-good workspace snapshot workspace_id={}", id);
  return true;
}

}  // namespace

Result<std::size_t> restore_workspaces_at_start(CoreService& service,
                                                std::shared_ptr<store::PersistenceStore> store) {
  if (auto migrated = store::run_migrations(*store); !migrated) {
    return std::unexpected(migrated.error().to_string());
  }
  auto rows = list_workspace_rows(*store);
  if (!rows) return std::unexpected(rows.error().to_string());
  auto active = get_active_workspace_id(*store);
  if (!active) return std::unexpected(active.error().to_string());

  std::size_t restored = 0;
  {
    // Nothing else runs yet, so the manager may stay locked across the store reads and
    // repairs: no request can see a half-restored set of workspaces.
    auto manager = service.lock_workspace_manager();
    for (const auto& row : *rows) {
      if (restore_row(*manager, *store, row)) ++restored;
    }
    if (*active) {
      if (auto selected = manager->select_workspace(**active); !selected) {
        service_log()->warn("stored active workspace is unavailable error={}",
                            selected.error().to_string());
      }
    }
  }
  service.services().attach_store(std::move(store));
  // The fences stand before the first request is read.
  service.refresh_workspace_roots();
  return restored;
}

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

Result<bool> restart_stored_terminal(CoreService& service, const text::Uuid& workspace_id,
                                     const text::Uuid& surface,
                                     const workspace::TerminalSurfaceState& state) {
  auto spec = restart_spec_for_surface(state);
  if (!spec) return std::unexpected(spec.error());
  // A shell that sets up the console's encoding first would garble the old bytes anyway.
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
  auto session =
      service.terminals().spawn_session_with_scrollback(surface, *spec, scrollback, truncated);
  if (!session) {
    std::string error = session.error().display();
    if (auto marked = mark_terminal_failed(service, workspace_id, surface, error); !marked) {
      return std::unexpected(marked.error());
    }
    service_log()->warn("failed to restart restored terminal surface_id={} error={}",
                        surface.to_string(), error);
    return false;
  }
  if (auto marked = mark_terminal_running(service, workspace_id, surface, true); !marked) {
    // The surface went away while its shell started; nobody could reach that shell.
    (void)service.terminals().stop_session(surface);
    return std::unexpected(marked.error());
  }
  return true;
}

Result<std::size_t> restore_terminal_sessions(CoreService& service,
                                              const text::Uuid& workspace_id) {
  auto terminals = stored_terminals(service, workspace_id);
  if (!terminals) return std::unexpected(terminals.error());
  std::size_t started = 0;
  for (const auto& [surface, state] : *terminals) {
    // A killed terminal stays down until it is restarted on purpose.
    if (!state.restart_requested || service.terminals().session_exists(surface)) continue;
    auto running = restart_stored_terminal(service, workspace_id, surface, state);
    if (!running) return std::unexpected(running.error());
    if (*running) ++started;
  }
  if (auto saved = service.persist_workspace(workspace_id); !saved) {
    return std::unexpected(saved.error());
  }
  return started;
}

}  // namespace zelk::core

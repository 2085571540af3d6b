/*
 * Builds terminal reports from two sources, the live session in the terminal service and the
 * stored state on the workspace surface, and looks up or changes that stored state. A report
 * starts as a live or a stored record, and overlay_stored_state combines the two when both exist.
 * Stored state is reached only with the workspace manager locked, and what outlives the lock is a
 * copy. The list is therefore a snapshot of two moments: stored states first, sessions after.
 */
#include "core/terminal_status.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/handles.h"
#include "core/terminal_queries.h"
#include "terminal/service.h"
#include "terminal/shell_kind.h"
#include "text/rfc3339.h"

namespace zelk::core {
namespace {

using workspace::TerminalLifecycleStatus;
using workspace::TerminalSurfaceState;

// Depth first: a pane's own surfaces, then its children. Stops at the first hit.
template <typename Visit>
bool walk_surfaces(const std::vector<workspace::Pane>& panes, Visit& visit) {
  for (const auto& pane : panes) {
    for (const auto& surface : pane.surfaces) {
      // A hit is passed up through every level of the recursion, so no later sibling or parent
      // pane is visited after it.
      if (visit(pane, surface)) return true;
    }
    if (walk_surfaces(pane.children, visit)) return true;
  }
  return false;
}

}  // namespace

std::string terminal_status_name(TerminalLifecycleStatus status) {
  switch (status) {
    case TerminalLifecycleStatus::Starting:
      return "starting";
    case TerminalLifecycleStatus::Running:
      return "running";
    case TerminalLifecycleStatus::Exited:
      return "exited";
    case TerminalLifecycleStatus::Failed:
      return "failed";
  }
  // Reached only by a value outside the four enumerators, since each of those returns from the
  // switch.
  return "starting";
}

terminal::TerminalSessionInfo live_terminal_info(const text::Uuid& surface,
                                                 const terminal::SessionInfo& info) {
  terminal::TerminalSessionInfo out;
  out.id = surface_handle(surface);
  out.shell = terminal::shell_kind_name(info.shell);
  out.profile_id = info.profile_id;
  if (!info.executable.empty()) out.executable = info.executable;
  out.args = info.args;
  out.cwd = info.cwd;
  out.cols = info.cols;
  out.rows = info.rows;
  out.pid = info.pid;
  out.running = info.running;
  // Running is tested first, so an error on a session that still runs does not make it failed.
  // Once ended, exit code 3 gives "failed", while code 0, or no code and no error, gives "exited".
  if (info.running) {
    out.status = "running";
  } else if (info.error || (info.exit_code && *info.exit_code != 0)) {
    out.status = "failed";
  } else {
    out.status = "exited";
  }
  out.exit_code = info.exit_code;
  out.error = info.error;
  return out;
}

terminal::TerminalSessionInfo stored_terminal_info(const text::Uuid& surface,
                                                   const TerminalSurfaceState& state) {
  terminal::TerminalSessionInfo out;
  out.id = surface_handle(surface);
  out.shell = state.shell;
  out.profile_id = state.profile_id;
  out.executable = state.executable;
  out.args = state.args;
  out.title = state.title;
  out.reported_cwd = state.reported_cwd;
  out.cwd = state.cwd;
  out.cols = state.cols;
  out.rows = state.rows;
  out.running = false;
  out.status = terminal_status_name(state.status);
  out.exit_code = state.exit_code;
  out.error = state.error;
  out.restart_count = state.restart_count;
  out.restored_after_restart = state.restored_after_restart;
  return out;
}

void overlay_stored_state(terminal::TerminalSessionInfo& info, const TerminalSurfaceState& state) {
  info.title = state.title;
  info.reported_cwd = state.reported_cwd;
  // Status comes from the surface while `running` stays the session's, so the two can differ:
  // between the start of a shell and mark_terminal_running, a record can say running with the
  // status "starting".
  info.status = terminal_status_name(state.status);
  // Error and exit code are replaced only when the surface has its own. A session that ended with
  // code 1 keeps that code when the stored state holds none.
  if (state.error) info.error = state.error;
  if (state.exit_code) info.exit_code = state.exit_code;
  info.restart_count = state.restart_count;
  info.restored_after_restart = state.restored_after_restart;
}

Result<TerminalSurfaceState> terminal_surface_state(CoreService& service,
                                                    const text::Uuid& workspace_id,
                                                    const text::Uuid& surface) {
  auto manager = service.lock_workspace_manager();
  auto w = manager->get_workspace(workspace_id);
  if (!w) return std::unexpected(w.error().to_string());
  const workspace::Surface* found = workspace::find_surface((*w)->panes, surface);
  if (!found || !found->terminal) {
    return std::unexpected("terminal surface not found: " + surface.to_string());
  }
  // The copy is made before the manager lock is released, so the caller may use it freely, but it
  // can be out of date by then.
  return *found->terminal;
}

// The panes are read in place, so the caller must keep them from changing during the walk;
// ensure_workspace_terminal does so by holding the manager lock. A surface without a session is
// passed over like one whose shell has ended.
std::optional<text::Uuid> first_running_terminal(const std::vector<workspace::Pane>& panes,
                                                 const terminal::TerminalService& terminals) {
  std::optional<text::Uuid> hit;
  auto visit = [&](const workspace::Pane&, const workspace::Surface& surface) {
    if (surface.surface_type != workspace::SurfaceType::Terminal) return false;
    auto info = terminals.session_info(surface.id);
    if (!info || !info->running) return false;
    hit = surface.id;
    return true;
  };
  walk_surfaces(panes, visit);
  return hit;
}

Result<std::optional<SurfaceLocation>> find_terminal_surface(CoreService& service,
                                                             const text::Uuid& surface) {
  auto manager = service.lock_workspace_manager();
  auto place = manager->locate_surface(surface);
  // An unknown surface is a successful answer holding nothing, not an error, so callers must test
  // both the result and the optional inside it.
  if (!place) return std::optional<SurfaceLocation>{};
  return std::optional<SurfaceLocation>(SurfaceLocation{place->workspace, place->pane});
}

terminal::TerminalSessionInfo terminal_surface_status(CoreService& service,
                                                      const text::Uuid& surface,
                                                      const terminal::SessionInfo& live) {
  terminal::TerminalSessionInfo info = live_terminal_info(surface, live);
  // One look under the lock: where the surface is and a copy of its stored state.
  std::optional<TerminalSurfaceState> state;
  {
    auto manager = service.lock_workspace_manager();
    if (auto place = manager->locate_surface(surface); place && place->surface->terminal) {
      state = *place->surface->terminal;
    }
  }
  if (state) overlay_stored_state(info, *state);
  return info;
}

std::vector<terminal::TerminalSessionInfo> list_terminals(CoreService& service) {
  // Stored states first, with the manager locked once; the live sessions are laid over
  // them afterwards, so the terminal service is asked with no manager lock held.
  std::map<text::Uuid, TerminalSurfaceState> stored;
  // Surfaces that carry a state of their own. One without lists with the default state,
  // but its live session is reported as the session alone, not as a fresh "starting".
  std::set<text::Uuid> with_state;
  {
    auto manager = service.lock_workspace_manager();
    for (const workspace::Workspace* w : manager->workspaces()) {
      for (const auto& pane : w->panes) {
        for (auto& [id, state] : collect_terminal_states(pane)) {
          const workspace::Surface* surface = workspace::find_surface(w->panes, id);
          if (surface && surface->terminal) {
            with_state.insert(id);
          } else {
            // An id met a second time overwrites its entry in `stored`, so its mark is brought up
            // to date as well.
            with_state.erase(id);
          }
          stored[id] = std::move(state);
        }
      }
    }
  }
  std::map<text::Uuid, terminal::TerminalSessionInfo> records;
  for (const auto& [id, state] : stored) records[id] = stored_terminal_info(id, state);
  // A live record replaces the stored one under the same id, which keeps one record per surface. A
  // session with no stored entry is added on its own; that covers a surface already gone and one
  // created after the manager was unlocked above.
  for (const auto& [id, live] : service.terminals().list_sessions()) {
    terminal::TerminalSessionInfo info = live_terminal_info(id, live);
    // The lookup cannot miss, because every id put in `with_state` also got an entry in `stored`.
    if (with_state.contains(id)) overlay_stored_state(info, stored.at(id));
    records[id] = std::move(info);
  }

  std::vector<terminal::TerminalSessionInfo> out;
  out.reserve(records.size());
  for (auto& [id, info] : records) out.push_back(std::move(info));
  // The map is ordered by raw id, but callers are promised the order of the id text, so the
  // records are sorted again by their handle.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

Result<void> change_terminal_state(CoreService& service, const text::Uuid& workspace_id,
                                   const text::Uuid& surface,
                                   const std::function<void(TerminalSurfaceState&)>& change) {
  // The lock is kept until the function returns, so `change` runs under it, and the state it is
  // given must not be kept past the call. The errors return before the time stamp, so a failed
  // lookup leaves the workspace untouched.
  auto manager = service.lock_workspace_manager();
  auto w = manager->get_workspace(workspace_id);
  if (!w) return std::unexpected(w.error().to_string());
  workspace::Surface* found = workspace::find_surface((*w)->panes, surface);
  if (!found) return std::unexpected("surface not found: " + surface.to_string());
  if (!found->terminal) {
    return std::unexpected("surface is not a terminal: " + surface.to_string());
  }
  change(*found->terminal);
  (*w)->metadata.updated_at = text::now_utc();
  return {};
}

}  // namespace zelk::core

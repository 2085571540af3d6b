/*
 * Takes a terminal surface from placement to a running shell and records each step in its stored
 * state. The order is add_terminal_surface, then the spec written as Starting, then the session
 * start, then Running or Failed, then the save. The manager is locked only for each short state
 * change, not across a shell start, so a surface can vanish between steps and every change looks
 * it up again. The same locked change also serves capture_scrollback, which copies session output
 * into the stored state before a caller saves it.
 */
#include "core/terminal_surfaces.h"

#include <algorithm>

#include "core/spawn_spec.h"
#include "core/terminal_queries.h"
#include "terminal/service.h"
#include "text/utf8.h"
#include "workspace/snapshot.h"

namespace zelk::core {
namespace {

using workspace::Surface;
using workspace::TerminalLifecycleStatus;
using workspace::Workspace;

// Per-terminal share of a workspace's stored scrollback.
constexpr std::uint64_t kWorkspaceScrollbackBudget = 1024 * 1024;
constexpr std::uint64_t kTerminalScrollbackBudget = 64 * 1024;

// The terminal state of a surface in a locked workspace, or the texts callers expect.
Result<workspace::TerminalSurfaceState*> find_terminal_state(Workspace& w,
                                                             const text::Uuid& surface,
                                                             Surface** found = nullptr) {
  Surface* s = workspace::find_surface(w.panes, surface);
  if (!s) return std::unexpected("surface not found: " + surface.to_string());
  if (!s->terminal) return std::unexpected("surface is not a terminal: " + surface.to_string());
  if (found) *found = s;
  return &*s->terminal;
}

// Runs `change` on the surface's terminal state with the manager locked and stamps the
// workspace's change time.
template <typename Change>
Result<void> change_terminal_state(CoreService& service, const text::Uuid& workspace_id,
                                   const text::Uuid& surface, Change&& change) {
  // Unlike the public function of this name, this one also hands the surface itself to `change`,
  // because recording a spec may rename its label.
  auto manager = service.lock_workspace_manager();
  auto w = manager->get_workspace(workspace_id);
  if (!w) return std::unexpected(w.error().to_string());
  Surface* s = nullptr;
  auto state = find_terminal_state(**w, surface, &s);
  if (!state) return std::unexpected(state.error());
  change(*s, **state);
  (*w)->metadata.updated_at = text::now_utc();
  return {};
}

}  // namespace

std::optional<std::string> workspace_project_path(CoreService& service,
                                                  const text::Uuid& workspace_id) {
  auto manager = service.lock_workspace_manager();
  auto w = manager->get_workspace(workspace_id);
  // A missing workspace, one without a folder and a folder that normalizes to nothing all give the
  // same empty answer, so callers cannot tell them apart.
  if (!w || !(*w)->project_path) return std::nullopt;
  std::string path = normalize_shell_path(*(*w)->project_path);
  if (path.empty()) return std::nullopt;
  return path;
}

Result<TerminalSpawnSpec> prepare_spawn_spec(CoreService& service, const text::Uuid& workspace_id,
                                             std::optional<TerminalSpawnSpec> given) {
  TerminalSpawnSpec spec;
  if (given) {
    spec = std::move(*given);
  } else {
    auto built = build_terminal_spawn_spec(service, SpawnInputs{});
    if (!built) return std::unexpected(built.error());
    spec = std::move(*built);
  }
  if (!spec.cwd) {
    spec.cwd = workspace_project_path(service, workspace_id);
  } else {
    // A folder that was given but normalizes to nothing leaves the spec without one; the project
    // folder is used only when no folder was given at all.
    std::string cwd = normalize_shell_path(text::decode_utf8_lossy(*spec.cwd));
    spec.cwd = cwd.empty() ? std::nullopt : std::optional(std::move(cwd));
  }
  apply_shell_launch_args(spec);
  // Cleared last, so neither variables from the caller's spec nor any set by the steps above are
  // left in the result.
  spec.env.clear();
  return spec;
}

Result<void> add_terminal_surface(Workspace& w, const text::Uuid& pane_id,
                                  const text::Uuid& surface_id) {
  workspace::Pane* pane = workspace::find_pane(w.panes, pane_id);
  if (!pane) return std::unexpected("pane not found: " + pane_id.to_string());
  auto state = workspace::default_terminal_surface_state();
  // Only a first value: apply_spawn_spec_to_surface later overwrites the folder with the spec's,
  // even when the spec has none.
  state.cwd = w.project_path;
  Surface surface;
  surface.id = surface_id;
  surface.surface_type = workspace::SurfaceType::Terminal;
  surface.label = "Terminal";
  surface.active = true;
  surface.terminal = std::move(state);
  pane->surfaces.push_back(std::move(surface));
  // Uses the parameter because `surface` has been moved from by now.
  pane->active_surface = surface_id;
  w.active_pane = pane_id;
  return {};
}

Result<void> apply_spawn_spec_to_surface(CoreService& service, const text::Uuid& workspace_id,
                                         const text::Uuid& surface_id,
                                         const TerminalSpawnSpec& spec, bool restarting) {
  const std::string display = shell_display_name(spec.profile_id, spec.shell);
  return change_terminal_state(
      service, workspace_id, surface_id,
      [&](Surface& surface, workspace::TerminalSurfaceState& state) {
        // A new surface is named after its shell. A restart keeps a label such as "build" and
        // replaces only an empty one or the placeholder "Terminal" from add_terminal_surface.
        if (!restarting || surface.label == "Terminal" || surface.label.empty()) {
          surface.label = display;
        }
        state.shell = terminal::shell_kind_name(spec.shell);
        state.profile_id = spec.profile_id;
        state.executable = spec.executable
                               ? std::optional(text::decode_utf8_lossy(*spec.executable))
                               : std::nullopt;
        state.args = spec.args;
        state.cwd = spec.cwd ? std::optional(text::decode_utf8_lossy(*spec.cwd)) : std::nullopt;
        state.cols = spec.cols;
        state.rows = spec.rows;
        state.status = TerminalLifecycleStatus::Starting;
        state.exit_code.reset();
        state.error.reset();
        state.restored_after_restart = restarting;
        // Recorded before the shell starts. ensure_workspace_terminal skips terminals without this
        // flag, so one whose start is cut short still counts as wanted.
        state.restart_requested = true;
        if (restarting) {
          // The count stops at its largest value instead of wrapping round to 0.
          if (state.restart_count != UINT32_MAX) ++state.restart_count;
        } else {
          state.title.reset();
        }
      });
}

Result<void> mark_terminal_running(CoreService& service, const text::Uuid& workspace_id,
                                   const text::Uuid& surface_id, bool restored) {
  return change_terminal_state(service, workspace_id, surface_id,
                               [&](Surface&, workspace::TerminalSurfaceState& state) {
                                 state.status = TerminalLifecycleStatus::Running;
                                 state.exit_code.reset();
                                 state.error.reset();
                                 state.restored_after_restart = restored;
                                 state.restart_requested = true;
                               });
}

Result<void> mark_terminal_failed(CoreService& service, const text::Uuid& workspace_id,
                                  const text::Uuid& surface_id, std::string error) {
  return change_terminal_state(service, workspace_id, surface_id,
                               [&](Surface&, workspace::TerminalSurfaceState& state) {
                                 state.status = TerminalLifecycleStatus::Failed;
                                 state.error = std::move(error);
                                 // A failed start is still a wanted terminal: the flag stays set,
                                 // so ensure_workspace_terminal does not pass over it as it does
                                 // one that was killed.
                                 state.restart_requested = true;
                               });
}

Result<void> spawn_terminal_surface(CoreService& service, const text::Uuid& workspace_id,
                                    const text::Uuid& surface_id, const TerminalSpawnSpec& spec,
                                    const std::function<void()>& take_back) {
  if (auto applied = apply_spawn_spec_to_surface(service, workspace_id, surface_id, spec, false);
      !applied) {
    return applied;
  }
  // Undoes the start when the save fails: the shell is stopped first, then the surface is removed,
  // and the save's own error is passed on. Only failed saves come here; when recording the state
  // fails, the workspace or its terminal surface could not be found, so there is nothing to take
  // back.
  auto unsaved = [&](Result<void> saved) {
    (void)service.terminals().stop_session(surface_id);
    take_back();
    return saved;
  };
  auto started = service.terminals().spawn_session(surface_id, spec);
  if (!started) {
    std::string error = started.error().display();
    if (auto marked = mark_terminal_failed(service, workspace_id, surface_id, error); !marked) {
      return marked;
    }
    if (auto saved = service.persist_workspace(workspace_id); !saved) return unsaved(saved);
    // The surface stays in its pane, saved as Failed with this text, although the caller gets an
    // error.
    return std::unexpected(std::move(error));
  }
  if (auto marked = mark_terminal_running(service, workspace_id, surface_id, false); !marked) {
    // The surface went away while its shell started (its pane or workspace was closed
    // meanwhile); a shell nobody can reach any more is stopped rather than left behind.
    (void)service.terminals().stop_session(surface_id);
    return marked;
  }
  if (auto saved = service.persist_workspace(workspace_id); !saved) return unsaved(saved);
  return {};
}

Result<void> stop_surface_sessions(CoreService& service, const std::vector<text::Uuid>& surfaces) {
  Result<void> first_error;
  for (const auto& id : surfaces) {
    auto stopped = service.terminals().stop_session(id);
    // `first_error` begins as success, so its test means that nothing has failed yet. If the
    // second and third of three stops fail, the second's text is answered.
    if (!stopped && first_error) first_error = std::unexpected(stopped.error().display());
  }
  return first_error;
}

Result<void> capture_scrollback(CoreService& service, const text::Uuid& workspace_id) {
  std::vector<text::Uuid> terminals;
  {
    auto manager = service.lock_workspace_manager();
    auto w = manager->get_workspace(workspace_id);
    if (!w) return std::unexpected(w.error().to_string());
    // Only the ids are taken out of the lock; the output is read with the manager unlocked, and
    // each write back locks it again.
    terminals = collect_all_terminal_surface_ids((*w)->panes);
  }
  // This return also keeps the division below from dividing by zero.
  if (terminals.empty()) return {};
  // Up to 16 terminals get the full 64 KiB each, as 1 MiB / 16 is exactly that; 32 terminals get
  // 32 KiB each. The budget counts raw bytes, and the base64 text stored is about a third longer.
  const std::uint64_t budget =
      std::min(kWorkspaceScrollbackBudget / terminals.size(), kTerminalScrollbackBudget);

  for (const auto& surface_id : terminals) {
    auto tail = service.terminals().read_scrollback_tail(surface_id, budget);
    if (!tail) continue;  // no session: the stored scrollback stays
    auto changed = change_terminal_state(
        service, workspace_id, surface_id, [&](Surface&, workspace::TerminalSurfaceState& state) {
          state.scrollback_base64 = workspace::encode_base64(tail->data);
          // A tail that begins past offset 0 has lost its earlier output, so it counts as
          // truncated even when the read itself did not say so.
          state.scrollback_truncated = tail->offset > 0 || tail->truncated;
        });
    // A surface closed since the ids were collected ends the pass with an error here; terminals
    // handled before it keep their new scrollback.
    if (!changed) return changed;
  }
  return {};
}

}  // namespace zelk::core

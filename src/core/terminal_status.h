#pragma once
// How terminals are reported and found: the report record built from a live session, from
// a surface's stored state, or from both; the lookups that find a terminal surface among
// the workspaces; and the one frame every change of a stored terminal state goes through.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/service.h"
#include "terminal/records.h"
#include "terminal/session_info.h"
#include "workspace/model.h"

namespace zelk::terminal {
class TerminalService;
}

namespace zelk::core {

// "starting", "running", "exited" or "failed".
std::string terminal_status_name(workspace::TerminalLifecycleStatus status);

// The record of a live session alone: no title, no reported folder, no restarts. Its status
// is "running" while the shell runs, "failed" after an error or a non-zero exit code,
// "exited" otherwise.
terminal::TerminalSessionInfo live_terminal_info(const text::Uuid& surface,
                                                 const terminal::SessionInfo& info);

// The record of a stored terminal surface with no session behind it: not running, no pid.
terminal::TerminalSessionInfo stored_terminal_info(const text::Uuid& surface,
                                                   const workspace::TerminalSurfaceState& state);

// Lays the stored lifecycle over a live record: title, reported folder, status and restart
// fields come from the surface; exit code and error when the surface has them. The process
// facts (pid, running, size, program) stay the session's.
void overlay_stored_state(terminal::TerminalSessionInfo& info,
                          const workspace::TerminalSurfaceState& state);

// A copy of the surface's stored terminal state. A missing surface and one that is not a
// terminal both answer "terminal surface not found: <uuid>".
Result<workspace::TerminalSurfaceState> terminal_surface_state(CoreService& service,
                                                               const text::Uuid& workspace,
                                                               const text::Uuid& surface);

// The first terminal surface, depth first, whose session reports itself running.
std::optional<text::Uuid> first_running_terminal(const std::vector<workspace::Pane>& panes,
                                                 const terminal::TerminalService& terminals);

struct SurfaceLocation {
  text::Uuid workspace;
  text::Uuid pane;
};

// The workspace and pane holding a surface with this id, whatever its type; none when no
// workspace holds it.
Result<std::optional<SurfaceLocation>> find_terminal_surface(CoreService& service,
                                                             const text::Uuid& surface);

// The live record with the surface's stored state laid over it, when a workspace holds the
// surface as a terminal; the live record alone otherwise.
terminal::TerminalSessionInfo terminal_surface_status(CoreService& service,
                                                      const text::Uuid& surface,
                                                      const terminal::SessionInfo& live);

// Every terminal surface of every workspace, and every session whose surface is gone, once
// each, sorted by id text. Never fails.
std::vector<terminal::TerminalSessionInfo> list_terminals(CoreService& service);

// Runs `change` on the surface's terminal state with the manager locked and stamps the
// workspace's change time. Errors: the workspace engine's text, "surface not found: <uuid>",
// "surface is not a terminal: <uuid>". Saves nothing.
Result<void> change_terminal_state(
    CoreService& service, const text::Uuid& workspace, const text::Uuid& surface,
    const std::function<void(workspace::TerminalSurfaceState&)>& change);

}  // namespace zelk::core

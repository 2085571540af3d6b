#pragma once
// Bringing terminal surfaces to life: preparing a spawn spec for a workspace, placing a
// fresh terminal surface in a pane, recording the spec on it, starting the shell and
// writing the outcome back; and the reverse, stopping the shells of closed surfaces.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/service.h"
#include "core/shell_args.h"
#include "workspace/model.h"

namespace zelk::core {

// The workspace's project folder in display form, or none (also when it is gone).
std::optional<std::string> workspace_project_path(CoreService& service,
                                                  const text::Uuid& workspace);

// The given spec (or the default one) with its folder completed from the workspace and its
// launch arguments applied. Fails only when the default spec cannot be built.
Result<TerminalSpawnSpec> prepare_spawn_spec(CoreService& service, const text::Uuid& workspace,
                                             std::optional<TerminalSpawnSpec> spec);

// With the manager locked: appends a new terminal surface (label "Terminal", default state,
// folder the stored project path) to the pane and makes pane and surface active.
Result<void> add_terminal_surface(workspace::Workspace& workspace, const text::Uuid& pane,
                                  const text::Uuid& surface);

// Records the spec on the surface and resets it to Starting; saves nothing.
Result<void> apply_spawn_spec_to_surface(CoreService& service, const text::Uuid& workspace,
                                         const text::Uuid& surface, const TerminalSpawnSpec& spec,
                                         bool restarting);

// Records the spec, starts the shell of a surface just added, marks it Running or Failed
// and saves the workspace. A failed start answers the terminal layer's error text, which
// also stands in the surface's `error`. A save that fails stops the shell and calls
// `take_back`, which removes the new surface again: the request answers the store's error
// and leaves nothing behind.
Result<void> spawn_terminal_surface(CoreService& service, const text::Uuid& workspace,
                                    const text::Uuid& surface, const TerminalSpawnSpec& spec,
                                    const std::function<void()>& take_back);

Result<void> mark_terminal_running(CoreService& service, const text::Uuid& workspace,
                                   const text::Uuid& surface, bool restored);
Result<void> mark_terminal_failed(CoreService& service, const text::Uuid& workspace,
                                  const text::Uuid& surface, std::string error);

// Stops the session of every surface in order (a surface without one counts as stopped).
// All are tried even when one fails, so no shell is left running; the first error is
// answered.
Result<void> stop_surface_sessions(CoreService& service, const std::vector<text::Uuid>& surfaces);

// Copies the newest output of each of the workspace's terminals into its stored state (at
// most 64 KiB each, about 1 MiB per workspace). Terminals without a session keep what they
// had. Saves nothing.
Result<void> capture_scrollback(CoreService& service, const text::Uuid& workspace);

}  // namespace zelk::core

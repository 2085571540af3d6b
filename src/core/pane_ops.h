#pragma once
// Pane operations of the core service: each reads the front end's handles, asks the
// workspace engine for the change with the manager locked, saves the changed workspace
// after releasing the lock, and answers a small result or an error text. Close also stops
// the shells of the closed surfaces; split and create start the new surface's shell.
#include <optional>
#include <string>
#include <string_view>

#include "core/service.h"
#include "core/shell_args.h"
#include "workspace/model.h"
#include "workspace/split_tree.h"
#include "workspace/summary.h"

namespace zelk::core {

// Split: "pane:" handles of the pane holding the former content and of the new pane, and
// the new terminal's "surface:" handle. Create: the new pane and the new surface.
using workspace::PaneSplitResult;
using workspace::SurfaceRef;

Result<void> close_pane(CoreService& service, std::string_view workspace, std::string_view pane);

Result<PaneSplitResult> split_pane(CoreService& service, std::string_view workspace,
                                   std::string_view pane, workspace::SplitDirection direction,
                                   std::optional<TerminalSpawnSpec> spec);

Result<SurfaceRef> create_surface(CoreService& service, std::string_view workspace,
                                  workspace::SurfaceType type,
                                  std::optional<workspace::SplitDirection> direction,
                                  std::optional<TerminalSpawnSpec> spec);

Result<void> focus_pane(CoreService& service, std::string_view workspace, std::string_view pane);
Result<void> swap_panes(CoreService& service, std::string_view workspace, std::string_view first,
                        std::string_view second);
Result<void> resize_pane(CoreService& service, std::string_view workspace, std::string_view pane,
                         double delta);
Result<void> set_pane_split_ratio(CoreService& service, std::string_view workspace,
                                  std::string_view pane, double ratio);
Result<void> balance_panes(CoreService& service, std::string_view workspace);
// True when the pane is now maximized, false when it was restored.
Result<bool> maximize_pane(CoreService& service, std::string_view workspace, std::string_view pane);
Result<void> move_pane(CoreService& service, std::string_view workspace, std::string_view pane,
                       std::string_view target);
// The newly focused pane's handle, or none when no pane lies that way (nothing is saved).
Result<std::optional<std::string>> focus_pane_direction(CoreService& service,
                                                        std::string_view workspace,
                                                        workspace::FocusDirection direction);

}  // namespace zelk::core

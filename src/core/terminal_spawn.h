#pragma once
// Giving the front end a terminal without naming a pane: a new terminal in a workspace of
// its own pane, and the check that a workspace has a running terminal at all.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/service.h"
#include "core/shell_args.h"
#include "terminal/records.h"

namespace zelk::core {

// Opens the terminal in a new top-level pane of the named workspace (the active one when
// none is named) and answers its live session's record.
Result<terminal::TerminalSessionInfo> spawn_terminal(CoreService& service, TerminalSpawnSpec spec,
                                                     const std::optional<std::string>& workspace);

// Makes sure the workspace has a running terminal, by the first rule that applies:
//   1. one already runs: {"created":false,"ok":true,"reason":"already_running"};
//   2. its terminals that should run but have no session are started again with their old
//      output: {"created":false,"ok":true,"restored":<count started>};
//   3. otherwise a new one is made in a new top-level pane:
//      {"created":true,"ok":true,"pane":"pane:…","surface":"surface:…"}.
// Ensures of one workspace run one after the other, so only the first of them creates.
Result<nlohmann::json> ensure_workspace_terminal(CoreService& service,
                                                 std::string_view workspace_handle);

}  // namespace zelk::core

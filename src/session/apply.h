#pragma once
// Turning the session file back into live state: the chrome record, the workspaces whose
// live layout is poorer than the saved one, and the active workspace. Starts no shell: the
// terminals of imported workspaces get theirs from the terminal restore that follows at
// start-up.
#include <filesystem>
#include <nlohmann/json_fwd.hpp>

#include "core/service.h"

namespace zelk::session {

// `args`: `chrome` (replaces the file's when given) and `active_workspace` /
// `activeWorkspace`. Answers {"active_workspace", "chrome", "missing_workspace", "note",
// "ok", "restored_layouts", "verify"}; fails with the load's, the chrome write's or the
// verification's error text.
core::Result<nlohmann::json> apply_session_snapshot(core::CoreService& core,
                                                    const std::filesystem::path& data_dir,
                                                    const nlohmann::json& args);

// A saved snapshot whose terminals lost their output to the file takes it back from the
// live snapshot's surfaces of the same id.
void carry_live_scrollback(nlohmann::json& saved, const nlohmann::json& live);

}  // namespace zelk::session

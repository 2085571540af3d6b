#pragma once
// Checks the session file against the live workspaces without changing anything: blocking
// issues (a restore would bring nothing back) and warnings (it would, less fully).
#include <filesystem>
#include <nlohmann/json_fwd.hpp>

#include "core/service.h"

namespace zelk::session {

// {"ok", "pass", "path", "issues", "warnings", "checks", "note"}. A missing file or one that
// is not JSON is a result with `ok` false; only a file that cannot be read fails.
// `options.quiet` (the boolean true only) picks the short note for a missing file.
core::Result<nlohmann::json> verify_session_snapshot(core::CoreService& core,
                                                     const std::filesystem::path& data_dir,
                                                     const nlohmann::json& options);

}  // namespace zelk::session

#pragma once
// The stable session file: every live workspace with its split layout and its snapshot
// (terminal output left out), the front end's chrome flags and window value, the active
// workspace, and why and when it was saved. One JSON document in the folder it is given.
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/service.h"

namespace zelk::session {

inline constexpr std::string_view kSnapshotFileName = "session-stable-v1.json";
inline constexpr int kSnapshotSchema = 3;

std::filesystem::path snapshot_path(const std::filesystem::path& data_dir);

// Builds the document from live state and the save request, writes it (a failed write
// leaves the previous file whole) and stores its chrome back as the chrome record.
// Answers {"ok": true, "path", "snapshot"}.
core::Result<nlohmann::json> save_session_snapshot(core::CoreService& core,
                                                   const std::filesystem::path& data_dir,
                                                   const nlohmann::json& request);

// The document with its main keys lifted out (older schemas gain `chrome`, `window` and
// `migrated_from_schema` in memory). Without a file: {"ok": false, "snapshot": null,
// "fallback": the live workspaces and the chrome record, "note"}. Fails with the read or
// JSON reader's text for a file that cannot be read or is not JSON.
core::Result<nlohmann::json> load_session_snapshot(core::CoreService& core,
                                                   const std::filesystem::path& data_dir);

// After the front end closed a workspace or one of its panes: the file drops the closed
// workspace, or takes that workspace as it is now, so the start-up import, which brings back
// a saved workspace richer than the stored one, cannot bring the closed part back. Without a
// file there is nothing to do; a file that cannot be read or written stays as it is.
void forget_closed(core::CoreService& core, const std::filesystem::path& data_dir,
                   std::string_view handle, bool workspace_closed);

// The file's text, when it can be read as UTF-8 text; the read error's text otherwise.
core::Result<std::string> read_snapshot_text(const std::filesystem::path& path);

// Whether anything is at the path (a dangling entry is not).
bool snapshot_file_exists(const std::filesystem::path& path);

// The path as the answers show it.
std::string path_text(const std::filesystem::path& path);

}  // namespace zelk::session

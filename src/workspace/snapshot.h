#pragma once
// The workspace snapshot: the one JSON text a workspace is stored, exported and imported
// as. The writer refuses what the reader would have to repair; the reader repairs what it
// can, then checks the same invariants.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "workspace/model.h"
#include "workspace/record_codec.h"

namespace zelk::workspace {

inline constexpr std::string_view kSnapshotSchema = "zelk.workspace";
inline constexpr std::uint32_t kSnapshotSchemaVersion = 1;
inline constexpr std::size_t kSnapshotByteLimit = 4 * 1024 * 1024;
inline constexpr std::size_t kPaneLimit = 256;
inline constexpr std::size_t kSurfaceLimit = 512;
// A snapshot puts a root pane at JSON level 4 (envelope, workspace, panes array), each
// further tree level two deeper (a `children` array, then the pane), and a terminal's
// `args` array four levels under its pane. Keeping that within 127 levels, one under the
// reader's limit so a parser counting either way takes it, allows 60 tree levels.
inline constexpr std::size_t kPaneDepthLimit = (kJsonNestingLimit - 1 - 6) / 2;
static_assert(kPaneDepthLimit == 60);

inline constexpr std::string_view kCorruptedScrollbackError =
    "saved terminal scrollback was corrupted";

// Checks the invariants of a well-formed workspace; answers the first broken rule's text.
std::expected<void, std::string> validate_workspace(const Workspace& workspace);

// Compact envelope text ({"schema","schema_version","created_at","workspace"}).
std::expected<std::string, std::string> write_workspace_snapshot_json(const Workspace& workspace);

// An envelope or a bare workspace record; repaired and validated.
std::expected<Workspace, std::string> read_workspace_snapshot_json(std::string_view text);

// Standard base64 with padding; the decoder takes canonical text only and names the fault
// ("Invalid symbol 35, offset 2.", "Invalid input length: 5", "Invalid last symbol 82,
// offset 1.", "Invalid padding").
std::string encode_base64(std::string_view bytes);
std::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace zelk::workspace

#pragma once
// JSON form of the layout model. Writers append compact JSON to a buffer with keys in
// declaration order (some empty keys left out); readers map a parsed JSON value, object or
// array form, onto the records and answer the first fault as an error text.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "json/text_parser.h"
#include "workspace/model.h"

namespace zelk::workspace {

// The snapshot envelope record.
struct WorkspaceSnapshot {
  std::string schema;
  std::uint32_t schema_version = 0;
  TimePoint created_at{};
  Workspace workspace;

  bool operator==(const WorkspaceSnapshot&) const = default;
};

// Deepest nesting of arrays and objects the snapshot reader takes in.
inline constexpr std::size_t kJsonNestingLimit = json::kMaxNesting;

// One JSON value from text; white space may surround it, nesting is limited as above, and
// a key written twice keeps its last value. Errors read "<message> at line L column C".
std::expected<nlohmann::json, std::string> parse_json_value(std::string_view text);

void write_workspace_snapshot_record(std::string& out, const WorkspaceSnapshot& snapshot);
void write_workspace_record(std::string& out, const Workspace& workspace);
void write_workspace_metadata_record(std::string& out, const WorkspaceMetadata& metadata);
void write_workspace_config_record(std::string& out, const WorkspaceConfig& config);
void write_pane_record(std::string& out, const Pane& pane);
void write_pane_metadata_record(std::string& out, const PaneMetadata& metadata);
void write_surface_record(std::string& out, const Surface& surface);
void write_terminal_state_record(std::string& out, const TerminalSurfaceState& state);

// Convenience: the compact text of one record.
std::string to_json_text(const Workspace& workspace);
std::string to_json_text(const Pane& pane);
std::string to_json_text(const Surface& surface);
std::string to_json_text(const TerminalSurfaceState& state);

std::expected<WorkspaceSnapshot, std::string> read_workspace_snapshot_record(
    const nlohmann::json& value);
std::expected<Workspace, std::string> read_workspace_record(const nlohmann::json& value);
std::expected<WorkspaceMetadata, std::string> read_workspace_metadata_record(
    const nlohmann::json& value);
std::expected<WorkspaceConfig, std::string> read_workspace_config_record(
    const nlohmann::json& value);
std::expected<Pane, std::string> read_pane_record(const nlohmann::json& value);
std::expected<PaneMetadata, std::string> read_pane_metadata_record(const nlohmann::json& value);
std::expected<Surface, std::string> read_surface_record(const nlohmann::json& value);
std::expected<TerminalSurfaceState, std::string> read_terminal_state_record(
    const nlohmann::json& value);

// Single values, shared with other readers of workspace data.
std::string format_timestamp(TimePoint t);  // RFC 3339 UTC with "Z", fraction only when needed
std::expected<SurfaceType, std::string> read_surface_type(const nlohmann::json& value);
std::expected<SplitDirection, std::string> read_split_direction(const nlohmann::json& value);

}  // namespace zelk::workspace

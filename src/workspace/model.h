#pragma once
// The layout model: workspaces, their split trees of panes, the surfaces in the leaves and
// the stored state of terminal surfaces. Everything here is a plain value; the manager
// hands out copies.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/rfc3339.h"
#include "text/uuid.h"

namespace zelk::workspace {

using text::TimePoint;
using text::Uuid;

enum class SurfaceType { Terminal, Browser, File, Markdown };
enum class SplitDirection { Horizontal, Vertical };  // Horizontal: side by side
enum class TerminalLifecycleStatus { Starting, Running, Exited, Failed };
enum class DefaultLayout { Tiled, Stacked, Single };

// The written names ("Terminal", "Horizontal", ...), also the display texts.
std::string_view to_string(SurfaceType v);
std::string_view to_string(SplitDirection v);
std::string_view to_string(TerminalLifecycleStatus v);
std::string_view to_string(DefaultLayout v);

inline constexpr std::string_view kDefaultShell = "powershell.exe";

struct TerminalSurfaceState {
  std::string shell{kDefaultShell};
  std::optional<std::string> profile_id;
  std::optional<std::string> executable;
  std::vector<std::string> args;
  std::optional<std::string> title;
  std::optional<std::string> reported_cwd;
  std::optional<std::string> cwd;
  std::uint16_t cols = 120;
  std::uint16_t rows = 40;
  TerminalLifecycleStatus status = TerminalLifecycleStatus::Starting;
  std::optional<std::int32_t> exit_code;
  std::optional<std::string> error;
  std::uint32_t restart_count = 0;
  bool restored_after_restart = false;
  bool restart_requested = true;
  std::string scrollback_base64;
  bool scrollback_truncated = false;

  bool operator==(const TerminalSurfaceState&) const = default;
};

struct Surface {
  Uuid id;
  SurfaceType surface_type = SurfaceType::Terminal;
  std::string label;
  bool active = false;
  std::optional<TerminalSurfaceState> terminal;  // terminal surfaces only
  std::optional<std::string> resource_path;

  bool operator==(const Surface&) const = default;
};

struct PaneMetadata {
  TimePoint created_at{};
  std::optional<std::uint32_t> process_id;
  std::optional<std::string> title;
  std::map<std::string, std::string> custom_data;

  bool operator==(const PaneMetadata&) const = default;
};

// A node of a split tree: a leaf (no children) holds surfaces, a container holds children.
struct Pane {
  Uuid id;
  std::string label;
  std::vector<Surface> surfaces;
  std::optional<Uuid> active_surface;
  std::optional<SplitDirection> split_direction;  // containers only
  std::vector<Pane> children;
  double split_ratio = 0.5;  // a container's share for its first child
  PaneMetadata metadata;
  bool maximized = false;

  bool is_leaf() const { return children.empty(); }
  bool operator==(const Pane&) const = default;
};

struct WorkspaceMetadata {
  TimePoint created_at{};
  TimePoint updated_at{};
  std::optional<TimePoint> last_active;
  bool pinned = false;
  std::vector<std::string> tags;
  std::optional<std::string> description;
  bool archived = false;
  std::int32_t sort_order = 0;

  bool operator==(const WorkspaceMetadata&) const = default;
};

struct WorkspaceConfig {
  std::string default_shell{kDefaultShell};
  DefaultLayout default_layout = DefaultLayout::Tiled;
  std::uint64_t auto_save_interval_secs = 30;
  bool auto_save_enabled = true;

  bool operator==(const WorkspaceConfig&) const = default;
};

struct Workspace {
  Uuid id;
  std::string name;
  std::optional<std::string> project_path;
  std::vector<Pane> panes;  // root panes, in order
  std::optional<Uuid> active_pane;
  WorkspaceMetadata metadata;
  WorkspaceConfig config;
  std::optional<std::string> group;

  bool operator==(const Workspace&) const = default;
};

// Defaults of things made in memory.
TerminalSurfaceState default_terminal_surface_state();  // status Starting
PaneMetadata default_pane_metadata();                   // created now
WorkspaceConfig default_workspace_config();             // auto save every 30 s
WorkspaceMetadata fresh_workspace_metadata();           // all three times now

// ---- Errors ----

struct WorkspaceError {
  enum class Kind {
    WorkspaceNotFound,
    PaneNotFound,
    SurfaceNotFound,
    Layout,
    Persistence,
    Focus,
    Serialization,
    Internal,
  };
  Kind kind;
  std::string detail;

  static WorkspaceError workspace_not_found(const Uuid& id);
  static WorkspaceError pane_not_found(const Uuid& id);
  static WorkspaceError layout(std::string detail);
  static WorkspaceError serialization(std::string detail);
  static WorkspaceError internal(std::string detail);

  // "Workspace not found: <id>", "Layout error: <text>", ...
  std::string to_string() const;
  bool operator==(const WorkspaceError&) const = default;
};

// The display text of an error, as it reaches the front end.
inline std::string fmt_workspace_error(const WorkspaceError& e) {
  return e.to_string();
}

// ---- Tree queries, all in tree order: roots in list order, a pane before its children ----

Pane* find_pane(std::vector<Pane>& panes, const Uuid& id);
const Pane* find_pane(const std::vector<Pane>& panes, const Uuid& id);
// A pane's own surfaces are searched before its children.
Surface* find_surface(std::vector<Pane>& panes, const Uuid& id);
const Surface* find_surface(const std::vector<Pane>& panes, const Uuid& id);
std::vector<Uuid> collect_leaf_ids(const std::vector<Pane>& panes);
std::vector<Uuid> collect_pane_ids(const std::vector<Pane>& panes);
std::size_t count_panes(const std::vector<Pane>& panes);

struct PaneAndSurfaceCount {
  std::size_t panes = 0;  // every node, containers included
  std::size_t surfaces = 0;
};
PaneAndSurfaceCount count_panes_and_surfaces(const std::vector<Pane>& panes);

// The first leaf of a pane's subtree (the pane itself when it is a leaf).
std::optional<Uuid> first_leaf_id(const Pane& pane);

// Levels of the deepest pane; root panes are at depth 1, an empty list has depth 0.
std::size_t pane_tree_depth(const std::vector<Pane>& panes);

}  // namespace zelk::workspace

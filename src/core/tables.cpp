#include "core/tables.h"

namespace zelk::core {

namespace {

constexpr const char* kWorkspaces = R"sql(
CREATE TABLE IF NOT EXISTS workspaces (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  project_path TEXT,
  state_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
)sql";

// A workspace that a session names cannot be deleted; deleting a workspace row therefore
// first lets go of its sessions (workspace_rows.cpp).
constexpr const char* kSessions = R"sql(
CREATE TABLE IF NOT EXISTS sessions (
  id TEXT PRIMARY KEY,
  workspace_id TEXT REFERENCES workspaces(id),
  snapshot_json TEXT NOT NULL,
  created_at TEXT NOT NULL
);
)sql";

constexpr const char* kAppState = R"sql(
CREATE TABLE IF NOT EXISTS app_state (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

constexpr const char* kWorkspaceSnapshots = R"sql(
CREATE TABLE IF NOT EXISTS workspace_snapshots (
  workspace_id TEXT NOT NULL,
  slot TEXT NOT NULL,
  state_json TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (workspace_id, slot)
);
)sql";

}  // namespace

void register_tables(store::SchemaRegistry& registry) {
  registry.add({"core", 1, kWorkspaces});
  registry.add({"core", 2, kSessions});
  registry.add({"core", 5, kAppState});
  registry.add({"core", 6, kWorkspaceSnapshots});
}

}  // namespace zelk::core

#pragma once
// Workspace rows and their last-known-good copies. Each row carries the workspace's latest
// snapshot text; the slot "last_known_good" keeps the text the row held before its latest
// save, so a snapshot that no longer loads can be replaced by the one before it.
#include <optional>
#include <string>
#include <vector>

#include "store/error.h"
#include "store/store.h"
#include "text/uuid.h"

namespace zelk::core {

struct WorkspaceRow {
  text::Uuid id;
  std::string name;
  std::optional<std::string> project_path;
  std::string state_json;  // the workspace snapshot text; the store only checks it is JSON
  std::string created_at;
  std::string updated_at;
};

// In one transaction: copies the stored snapshot (or, on a first save, the new one) into
// the last-known-good slot when it is JSON, then replaces the row. All or nothing.
store::Result<void> save_workspace_row(store::PersistenceStore& store, const WorkspaceRow& row,
                                       store::SaveSync sync = store::SaveSync::Flushed);

// What one change of a workspace writes: its row (none: the row is deleted, the change
// closed it) and, when the change moved the selection, the active workspace id.
struct WorkspaceChangeWrite {
  text::Uuid id;
  std::optional<WorkspaceRow> row;
  std::optional<std::optional<text::Uuid>> active;
};

// All of the change in one transaction, so a failure leaves the store as it was.
store::Result<void> write_workspace_change(store::PersistenceStore& store,
                                           const WorkspaceChangeWrite& change);

// Every row, most recently updated first. An id that is not a UUID reads as the nil UUID;
// a row holding a non-text value is skipped.
store::Result<std::vector<WorkspaceRow>> list_workspace_rows(store::PersistenceStore& store);

// In one transaction: deletes the workspace's snapshot rows, lets go of the stored
// sessions that name it, and deletes its row. True when a workspace row was deleted.
store::Result<bool> delete_workspace_row(store::PersistenceStore& store, const text::Uuid& id);

// The last-known-good snapshot text, or none.
store::Result<std::optional<std::string>> load_last_known_good(store::PersistenceStore& store,
                                                               const text::Uuid& id);

// Replaces the row's snapshot text and stamps `updated_at` with the current time; used to
// repair a row from its last-known-good copy. An unknown id changes nothing.
store::Result<void> update_workspace_state_json(store::PersistenceStore& store,
                                                const text::Uuid& id, std::string_view state_json);

}  // namespace zelk::core

#pragma once
// Stored session snapshots that the front end saves, lists and deletes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.h"
#include "store/store.h"
#include "text/uuid.h"

namespace zelk::core {

struct SessionRow {
  text::Uuid id;
  std::optional<text::Uuid> workspace_id;  // must name a stored workspace when present
  std::string snapshot_json;               // stored verbatim
  std::string created_at;                  // stored verbatim
};

// Inserts the row or replaces the one with the same id.
store::Result<void> save_session_row(store::PersistenceStore& store, const SessionRow& row);

// Every row, newest `created_at` first. An id that is not a UUID reads as the nil UUID, a
// workspace id that is not one as absent; a row holding a non-text value is skipped.
store::Result<std::vector<SessionRow>> list_session_rows(store::PersistenceStore& store);

// True when a row with exactly this id text was deleted.
store::Result<bool> delete_session_row(store::PersistenceStore& store, std::string_view id);

}  // namespace zelk::core

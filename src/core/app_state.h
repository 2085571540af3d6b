#pragma once
// The key-value table `app_state`: small pieces of state, most of them JSON documents that
// their owner reads and writes whole. No key is ever deleted.
#include <optional>
#include <string>
#include <string_view>

#include "store/error.h"
#include "store/store.h"
#include "text/uuid.h"

namespace zelk::core {

inline constexpr std::string_view kActiveWorkspaceKey = "active_workspace_id";

// The text under `key`, or none when it was never written.
store::Result<std::optional<std::string>> get_app_state(store::PersistenceStore& store,
                                                        std::string_view key);
// Stores `value` under `key`, replacing what was there.
store::Result<void> set_app_state(store::PersistenceStore& store, std::string_view key,
                                  std::string_view value);

// The same, on a connection already locked (inside a caller's transaction).
store::Result<void> set_app_state(store::Connection& conn, std::string_view key,
                                  std::string_view value);

// None when the key is missing, empty or not a UUID.
store::Result<std::optional<text::Uuid>> get_active_workspace_id(store::PersistenceStore& store);
// The hyphenated lower-case id, or the empty text for none: the row is emptied, never removed.
store::Result<void> set_active_workspace_id(store::PersistenceStore& store,
                                            const std::optional<text::Uuid>& id);
store::Result<void> set_active_workspace_id(store::Connection& conn,
                                            const std::optional<text::Uuid>& id);

}  // namespace zelk::core

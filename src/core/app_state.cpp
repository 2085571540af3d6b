/*
 * Reads and writes single text values in the app_state table, and builds the active workspace id
 * on top of them as one such value. The overloads that take a store lock its connection and run
 * one statement. Those that take a connection leave the locking to the caller, so several writes
 * can share one transaction.
 */
#include "core/app_state.h"

namespace zelk::core {

store::Result<std::optional<std::string>> get_app_state(store::PersistenceStore& store,
                                                        std::string_view key) {
  auto conn = store.lock();
  auto st = conn->prepare("SELECT value FROM app_state WHERE key = ?1");
  if (!st) return std::unexpected(st.error());
  return store::query_one(st->bind(1, key), store::first_text);
}

store::Result<void> set_app_state(store::PersistenceStore& store, std::string_view key,
                                  std::string_view value) {
  // The lock is held until the write returns, because the other overload expects a connection that
  // is already locked.
  auto conn = store.lock();
  return set_app_state(*conn, key, value);
}

store::Result<void> set_app_state(store::Connection& conn, std::string_view key,
                                  std::string_view value) {
  auto st = conn.prepare("INSERT OR REPLACE INTO app_state (key, value) VALUES (?1, ?2)");
  if (!st) return std::unexpected(st.error());
  return st->bind(1, key).bind(2, value).run();
}

store::Result<std::optional<text::Uuid>> get_active_workspace_id(store::PersistenceStore& store) {
  auto value = get_app_state(store, kActiveWorkspaceKey);
  if (!value) return std::unexpected(value.error());
  // Never written and written as empty text both mean that no workspace is active.
  if (!*value || (*value)->empty()) return std::optional<text::Uuid>();
  auto id = text::Uuid::parse(**value);
  // Text that does not parse as a UUID reads as none, so only a failed query reaches the caller as
  // an error.
  if (!id) return std::optional<text::Uuid>();
  return std::optional<text::Uuid>(*id);
}

store::Result<void> set_active_workspace_id(store::PersistenceStore& store,
                                            const std::optional<text::Uuid>& id) {
  auto conn = store.lock();
  return set_active_workspace_id(*conn, id);
}

store::Result<void> set_active_workspace_id(store::Connection& conn,
                                            const std::optional<text::Uuid>& id) {
  return set_app_state(conn, kActiveWorkspaceKey, id ? id->to_string() : std::string());
}

}  // namespace zelk::core

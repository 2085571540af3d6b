#pragma once
// The notifications the host shows the user. Every operation runs on a connection its
// caller has locked (lock_store_connection); all but ensure_notifications_table create
// the table first when it is missing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.h"
#include "store/sqlite.h"

namespace zelk::notifications {

struct NotificationRow {
  std::string id;
  std::string title;
  std::string body;
  std::string urgency;  // stored as the caller gives it
  bool read = false;
  std::string source = "app";
  std::optional<std::string> target;
  std::string created_at;
  std::optional<std::string> expires_at;  // listing does not filter on it
};

store::Result<void> ensure_notifications_table(store::Connection& conn);
// A row with the same id is replaced whole, `read` and `created_at` included.
store::Result<void> upsert_notification(store::Connection& conn, const NotificationRow& row);
// Newest `created_at` first; with `unread_only`, only rows whose `read` is 0.
store::Result<std::vector<NotificationRow>> list_notifications(store::Connection& conn,
                                                               std::int64_t limit,
                                                               bool unread_only);
// True when a row changed.
store::Result<bool> mark_notification_read(store::Connection& conn, std::string_view id);
// The number of rows deleted.
store::Result<std::int64_t> delete_all_notifications(store::Connection& conn);
// True when a row was deleted.
store::Result<bool> delete_notification(store::Connection& conn, std::string_view id);

}  // namespace zelk::notifications

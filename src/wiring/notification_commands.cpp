// The notification commands. A new notification is written to the store when there is one
// (a failed write is not the user's problem: the event still goes out) and always emitted as
// the "notification" event.
#include <nlohmann/json.hpp>

#include "core/service.h"
#include "json/args.h"
#include "json/optional_value.h"
#include "notifications/notifications.h"
#include "protocol/event_sink.h"
#include "store/store.h"
#include "text/rfc3339.h"
#include "text/uuid.h"
#include "wiring/handlers.h"
#include "wiring/rows.h"

namespace zelk::wiring {
namespace {

constexpr std::int64_t kDefaultListLimit = 100;

protocol::Error store_failure(const store::PersistenceError& e) {
  return protocol::Error(e.to_string());
}

protocol::Error no_store() {
  return protocol::Error::unavailable("store not available");
}

// The identifier of dismiss and mark-read; the store comes after it, so a missing id is
// answered first.
Answer change_notification(WiringService& s, const nlohmann::json& args,
                           store::Result<bool> (*change)(store::Connection&, std::string_view)) {
  auto id = json::required(json::arg_string_any(args, {"notification_id", "notificationId", "id"}),
                           "notification id required");
  if (!id) return std::unexpected(protocol::Error::invalid_argument(id.error()));
  auto store = s.core->store_handle();
  if (!store) return std::unexpected(no_store());
  auto conn = store::lock_store_connection(*store);
  auto changed = change(*conn, *id);
  if (!changed) return std::unexpected(store_failure(changed.error()));
  return *changed;
}

}  // namespace

Answer send_notification(WiringService& s, const nlohmann::json& args) {
  notifications::NotificationRow row;
  row.id = text::Uuid::new_v4().to_string();
  row.title = json::arg_string_any(args, {"title"}).value_or("zelk");
  row.body = json::arg_string_any(args, {"message", "body"}).value_or("");
  row.urgency = json::arg_string_any(args, {"urgency"}).value_or("normal");
  row.target = json::arg_string_any(args, {"target"});
  row.created_at = text::format_rfc3339(text::now_utc());
  if (auto store = s.core->store_handle()) {
    auto conn = store::lock_store_connection(*store);
    (void)notifications::upsert_notification(*conn, row);
  }
  const nlohmann::json notification = {
      {"created_at", row.created_at}, {"id", row.id},
      {"message", row.body},          {"target", json::from_optional(row.target)},
      {"title", row.title},           {"urgency", row.urgency}};
  if (s.events) protocol::emit_event(*s.events, "notification", notification);
  return notification;
}

Answer dismiss_notification(WiringService& s, const nlohmann::json& args) {
  return change_notification(s, args, notifications::delete_notification);
}

Answer mark_notification_read(WiringService& s, const nlohmann::json& args) {
  return change_notification(s, args, notifications::mark_notification_read);
}

Answer handle_notification_list(WiringService& s, const nlohmann::json& args) {
  auto store = s.core->store_handle();
  if (!store) return nlohmann::json::array();
  const auto limit = json::arg_u64_any(args, {"limit"});
  const std::int64_t capped =
      limit ? static_cast<std::int64_t>(std::min<std::uint64_t>(*limit, INT64_MAX))
            : kDefaultListLimit;
  // The camelCase alias counts only when the snake_case key is missing altogether.
  const nlohmann::json* flag = json::member(args, "unread_only");
  if (!flag) flag = json::member(args, "unreadOnly");
  const bool unread_only = flag && flag->is_boolean() && flag->get<bool>();
  auto conn = store::lock_store_connection(*store);
  auto rows = notifications::list_notifications(*conn, capped, unread_only);
  if (!rows) return std::unexpected(store_failure(rows.error()));
  return collect_notification_rows(*rows);
}

Answer clear_all_notifications(WiringService& s, const nlohmann::json&) {
  auto store = s.core->store_handle();
  if (!store) return 0;
  auto conn = store::lock_store_connection(*store);
  auto cleared = notifications::delete_all_notifications(*conn);
  // SQLite's own text, without the store's prefix.
  if (!cleared) return std::unexpected(protocol::Error(cleared.error().detail));
  return *cleared;
}

}  // namespace zelk::wiring

#include "notifications/tables.h"

namespace zelk::notifications {

namespace {

// The same table as the one the operations create on first use (notifications.cpp), but
// this text is the one existing files hold: whichever runs first writes its text into
// the file's schema.
constexpr const char* kNotifications = R"sql(
CREATE TABLE IF NOT EXISTS notifications (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  urgency TEXT NOT NULL,
  read INTEGER NOT NULL DEFAULT 0,
  source TEXT NOT NULL DEFAULT 'app',
  target TEXT,
  created_at TEXT NOT NULL,
  expires_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_notifications_created ON notifications(created_at DESC);
)sql";

}  // namespace

void register_tables(store::SchemaRegistry& registry) {
  registry.add({"notifications", 7, kNotifications});
}

}  // namespace zelk::notifications

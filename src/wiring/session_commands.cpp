// Stored session snapshots: opaque JSON texts the front end keeps, optionally tied to a
// workspace. The host never reads the snapshot.
#include <nlohmann/json.hpp>

#include "core/service.h"
#include "core/stored_sessions.h"
#include "json/args.h"
#include "json/text_parser.h"
#include "text/rfc3339.h"
#include "text/uuid.h"
#include "wiring/handlers.h"
#include "wiring/rows.h"

namespace zelk::wiring {
namespace {

// The snake_case key when present, whatever it holds; the camelCase alias only without it.
const nlohmann::json* snake_or_camel(const nlohmann::json& source, std::string_view snake,
                                     std::string_view camel) {
  // A key that is present with null still wins here, so the alias is not consulted.
  if (const auto* value = json::member(source, snake)) return value;
  return json::member(source, camel);
}

// A missing key, a value that is not a string and text that does not parse all end as nullopt, so
// each caller picks its own fallback: a new id for the row, no workspace for the link.
std::optional<text::Uuid> uuid_value(const nlohmann::json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  auto parsed = text::Uuid::parse(value->get<std::string>());
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace

// The stored row itself is the answer, so the caller learns the id and the creation time when they
// were filled in here.
Answer save_persisted_session(WiringService& s, const nlohmann::json& args) {
  auto store = s.core->store_handle();
  if (!store) return std::unexpected(protocol::Error::unavailable("store not available"));
  const nlohmann::json* session = json::member(args, "session");
  // The fields may sit under "session" or directly in the arguments. Once "session" is present,
  // nothing is read from the outer level.
  const nlohmann::json& source = session ? *session : args;
  core::SessionRow row;
  // A malformed id is replaced, not refused.
  row.id = uuid_value(json::member(source, "id")).value_or(text::Uuid::new_v4());
  // With "workspace_id": null and a valid "workspaceId" the row is tied to no workspace, because
  // the snake_case key hides the other.
  row.workspace_id = uuid_value(snake_or_camel(source, "workspace_id", "workspaceId"));
  const nlohmann::json* snapshot = snake_or_camel(source, "snapshot_json", "snapshotJson");
  if (!snapshot) {
    row.snapshot_json = "{}";
  } else if (snapshot->is_string()) {
    // Text is stored as it came and is not parsed, so it need not be valid JSON.
    row.snapshot_json = snapshot->get<std::string>();
  } else {
    // A snapshot sent as a JSON value is turned into text first. A present null takes this path
    // too and does not become "{}".
    row.snapshot_json = json::dump_compact(*snapshot);
  }
  const nlohmann::json* created = snake_or_camel(source, "created_at", "createdAt");
  // A string is kept verbatim with no check of its format; a number or null gives the current time
  // instead.
  row.created_at = created && created->is_string() ? created->get<std::string>()
                                                   : text::format_rfc3339(text::now_utc());
  if (auto saved = core::save_session_row(*store, row); !saved) {
    return std::unexpected(protocol::Error(saved.error().to_string()));
  }
  return session_json(row);
}

// Without a store the answer is an empty list, while saving and deleting report the store as
// unavailable.
Answer list_session_snapshots(WiringService& s, const nlohmann::json&) {
  auto store = s.core->store_handle();
  if (!store) return nlohmann::json::array();
  auto rows = core::list_session_rows(*store);
  if (!rows) return std::unexpected(protocol::Error(rows.error().to_string()));
  return collect_session_rows(*rows);
}

// The id is checked before the store, so a call without one gets the argument error even when
// there is no store. The text goes on as given, with no UUID parse here.
Answer delete_persisted_session(WiringService& s, const nlohmann::json& args) {
  auto id = json::arg_string_any(args, {"id"});
  if (!id) return std::unexpected(protocol::Error::invalid_argument("id required"));
  auto store = s.core->store_handle();
  if (!store) return std::unexpected(protocol::Error::unavailable("store not available"));
  auto deleted = core::delete_session_row(*store, *id);
  if (!deleted) return std::unexpected(protocol::Error(deleted.error().to_string()));
  return *deleted;
}

}  // namespace zelk::wiring

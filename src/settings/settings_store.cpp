/*
 * Loads, saves, replaces and resets the single settings row through the caller's connection.
 * Reading goes from the row's text to a parsed record and then to a normalised one; a row that is
 * missing or does not parse ends in the defaults. Writing clamps a copy, turns it into text and
 * replaces the row. Nothing is kept between calls, so a load reads the database afresh.
 */
#include "settings/settings_store.h"

#include "settings/normalize.h"

namespace zelk::settings {
namespace {

// Run before every read and write of the row; the start-up schema made the same table.
constexpr const char* kTableStatement =
    "CREATE TABLE IF NOT EXISTS app_state (\n"
    "            key TEXT PRIMARY KEY,\n"
    "            value TEXT NOT NULL\n"
    "        );";

store::Result<void> ensure_table(store::Connection& conn) {
  return conn.execute_batch(kTableStatement);
}

// The row's text; none when it cannot be read, whatever the reason.
std::optional<std::string> read_row(store::Connection& conn) {
  auto st = conn.prepare("SELECT value FROM app_state WHERE key = ?1");
  if (!st) return std::nullopt;
  auto text = store::query_one(st->bind(1, kSettingsKey), store::first_text);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

// An error comes only from making the table. A missing row and a text that does not parse both
// give an empty optional, so a caller cannot tell them apart.
store::Result<std::optional<AppSettings>> load_stored_app_settings(store::Connection& conn) {
  if (auto made = ensure_table(conn); !made) return std::unexpected(made.error());
  const auto text = read_row(conn);
  if (!text) return std::optional<AppSettings>();
  auto settings = read_app_settings_text(*text);
  if (!settings) return std::optional<AppSettings>();
  return std::optional<AppSettings>(std::move(*settings));
}

store::Result<AppSettings> load_app_settings(store::Connection& conn) {
  auto stored = load_stored_app_settings(conn);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return normalize_app_settings(default_app_settings());
  // Taken before the record is moved into normalisation: the layout number as stored in the row
  // decides whether it is written back.
  const std::uint32_t version_read = (*stored)->schema_version;
  AppSettings settings = normalize_app_settings(std::move(**stored));
  // A record of an older layout is rewritten once; a failed write is tried again next time.
  if (version_read < kSchemaVersion) (void)save_app_settings(conn, settings);
  return settings;
}

store::Result<void> save_app_settings(store::Connection& conn, const AppSettings& settings) {
  if (auto made = ensure_table(conn); !made) return std::unexpected(made.error());
  // The caller's record is const, so clamping works on a copy and does not show in the caller's
  // values.
  AppSettings copy = settings;
  clamp_for_save(copy);
  const std::string text = app_settings_stored_text(copy);
  // `key` is the primary key, so a second save replaces the row instead of adding another.
  auto st = conn.prepare("INSERT OR REPLACE INTO app_state (key, value) VALUES (?1, ?2)");
  if (!st) return std::unexpected(st.error());
  return st->bind(1, kSettingsKey).bind(2, text).run();
}

store::Result<AppSettings> update_app_settings(store::Connection& conn, std::string_view text) {
  auto read = read_app_settings_text(text);
  // Text that does not parse returns here, before the save, so the stored row stays as it was.
  if (!read)
    return std::unexpected(store::PersistenceError::serialization(read.error().to_string()));
  AppSettings settings = normalize_app_settings(std::move(*read));
  if (auto saved = save_app_settings(conn, settings); !saved) {
    return std::unexpected(saved.error());
  }
  return settings;
}

store::Result<AppSettings> reset_app_settings(store::Connection& conn) {
  AppSettings settings = default_app_settings();
  if (auto saved = save_app_settings(conn, settings); !saved) {
    return std::unexpected(saved.error());
  }
  return settings;
}

store::Result<std::string> write_app_settings_json(const AppSettings& settings) {
  return app_settings_export_text(settings);
}

}  // namespace zelk::settings

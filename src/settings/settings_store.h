#pragma once
// The one settings row: `app_state` under "app_settings_v1". Each operation takes the
// store's connection, locked by the caller for the whole call; there is no copy in memory.
#include <optional>
#include <string>
#include <string_view>

#include "settings/record.h"
#include "store/error.h"
#include "store/sqlite.h"

namespace zelk::settings {

inline constexpr std::string_view kSettingsKey = "app_settings_v1";

// The normalised record; the defaults when no row reads (nothing is written then). A row
// of an older layout is written back normalised. Fails only when the table cannot be made.
store::Result<AppSettings> load_app_settings(store::Connection& conn);
// The stored record as written, before normalisation: none when no row reads. The locale a
// user left to the environment ("auto", empty) is visible only here.
store::Result<std::optional<AppSettings>> load_stored_app_settings(store::Connection& conn);
// Stores a copy clamped and at the current layout; everything else as given.
store::Result<void> save_app_settings(store::Connection& conn, const AppSettings& settings);
// Reads `text` (faults carry their position), normalises and saves it.
store::Result<AppSettings> update_app_settings(store::Connection& conn, std::string_view text);
store::Result<AppSettings> reset_app_settings(store::Connection& conn);
// The export text of the record, unchanged.
store::Result<std::string> write_app_settings_json(const AppSettings& settings);

}  // namespace zelk::settings

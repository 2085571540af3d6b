#pragma once
// The front end's chrome record: one JSON value stored as compact text under the
// `app_state` key "ui_layout_v1". The host keeps whatever the front end stores; it knows
// six of its keys.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace zelk::store {
class PersistenceStore;
}

namespace zelk::settings {

inline constexpr std::string_view kUiLayoutKey = "ui_layout_v1";

// The six known keys at their defaults.
nlohmann::json default_ui_layout();

// The stored value; an empty object without a store, without a row, on a read error or for
// text that does not parse. Never fails.
nlohmann::json read_ui_layout(store::PersistenceStore* store);
// Stores `value` whole; without a store nothing is written and it succeeds.
std::expected<void, std::string> write_ui_layout(store::PersistenceStore* store,
                                                 const nlohmann::json& value);

// ui_layout_get: the stored value, else the default layout.
nlohmann::json get_ui_layout(store::PersistenceStore* store);
// ui_layout_set: stores `state` when the arguments have it (null included), else the whole
// argument value; answers the value.
std::expected<nlohmann::json, std::string> set_ui_layout(store::PersistenceStore* store,
                                                         const nlohmann::json& args);
// ui_layout_patch: sets the known keys the arguments name on the current layout and stores
// it (a failed write answers the store's error); "layout state not object" when the
// layout is no object.
std::expected<nlohmann::json, std::string> patch_ui_layout(store::PersistenceStore* store,
                                                           const nlohmann::json& args);

}  // namespace zelk::settings

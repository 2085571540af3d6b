#pragma once
// The UI string commands of the core table. Each takes the request's argument value.
#include <expected>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "protocol/command_table.h"

namespace zelk::i18n {

// i18n_t: `key` (required, "key required") and `locale` (absent: English); answers the text.
std::expected<nlohmann::json, std::string> i18n_t(const nlohmann::json& args);

// i18n_bundle: `locale` (absent: English); answers {fallback, locale, messages}.
std::expected<nlohmann::json, std::string> i18n_bundle(const nlohmann::json& args);

// i18n_resolve_locale: answers the locale code to use. `settings_locale` is the stored
// settings' locale; pass none when the host has no store or loading the settings failed.
// An empty or "auto" setting defers to LANG, then LC_ALL, then English.
std::expected<nlohmann::json, std::string> i18n_resolve_locale(
    const nlohmann::json& args, const std::optional<std::string>& settings_locale);

// The stored settings' locale; none when the host keeps no settings or cannot load them.
using SettingsLocale = std::function<std::optional<std::string>()>;

// Adds i18n_t, i18n_bundle and i18n_resolve_locale to the core table.
void register_commands(protocol::CommandTable& table, SettingsLocale settings_locale);

}  // namespace zelk::i18n

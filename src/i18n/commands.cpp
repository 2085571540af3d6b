/*
 * Exposes the message catalogue as three commands that take JSON arguments and answer with JSON or
 * an error text. Each handler reads its arguments, settles on a Locale and leaves the lookup to
 * the catalogue; register_commands wraps the handlers for the command table.
 */
#include "i18n/commands.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "i18n/catalogue.h"
#include "json/args.h"
#include "text/utf8.h"

namespace zelk::i18n {
namespace {

// A missing locale means English here; the settings and the environment are consulted only by
// i18n_resolve_locale.
Locale locale_arg(const nlohmann::json& args) {
  auto text = json::arg_string_any(args, {"locale"});
  return text ? parse_locale(*text) : Locale::En;
}

// A variable that is unset or not valid UTF-8 counts as absent, so the next source gets its turn.
std::optional<std::string> usable_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

Locale environment_locale() {
  // LANG is consulted before LC_ALL here, unlike the C library's own order.
  std::string text = usable_env("LANG").value_or(usable_env("LC_ALL").value_or("en"));
  // Cuts the encoding suffix, which parse_locale would not recognise: "ja_JP.UTF-8" becomes
  // "ja_JP" and then Japanese.
  if (auto dot = text.find('.'); dot != std::string::npos) text.resize(dot);
  return parse_locale(text);
}

}  // namespace

std::expected<nlohmann::json, std::string> i18n_t(const nlohmann::json& args) {
  auto key = json::required(json::arg_string_any(args, {"key"}), "key required");
  if (!key) return std::unexpected(key.error());
  return translate_ui_key(locale_arg(args), *key);
}

std::expected<nlohmann::json, std::string> i18n_bundle(const nlohmann::json& args) {
  Locale locale = locale_arg(args);
  nlohmann::json messages = nlohmann::json::object();
  for (auto& [key, text] : ui_bundle_messages(locale)) messages[key] = std::move(text);
  return nlohmann::json{{"fallback", "en"},
                        {"locale", std::string(locale_code(locale))},
                        {"messages", std::move(messages)}};
}

std::expected<nlohmann::json, std::string> i18n_resolve_locale(
    const nlohmann::json&, const std::optional<std::string>& settings_locale) {
  // A concrete setting wins even when it is unknown: "fr" gives "en" without a look at the
  // environment.
  if (settings_locale && !settings_locale->empty() && *settings_locale != "auto") {
    return std::string(locale_code(parse_locale(*settings_locale)));
  }
  return std::string(locale_code(environment_locale()));
}

void register_commands(protocol::CommandTable& table, SettingsLocale settings_locale) {
  table.add("i18n_t", [](const nlohmann::json& args) -> protocol::Answer { return i18n_t(args); });
  table.add("i18n_bundle",
            [](const nlohmann::json& args) -> protocol::Answer { return i18n_bundle(args); });
  table.add("i18n_resolve_locale",
            [locale = std::move(settings_locale)](const nlohmann::json& args) -> protocol::Answer {
              // The setting is asked for on each call, so a change takes effect without
              // registering again. An empty function counts as no setting.
              return i18n_resolve_locale(args, locale ? locale() : std::nullopt);
            });
}

}  // namespace zelk::i18n

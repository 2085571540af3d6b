#include "host/ui_string_commands.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "i18n/commands.h"

namespace zelk::host {
namespace {

Answer ui_t(const nlohmann::json& args, HostStates&) { return i18n::i18n_t(args); }

Answer ui_bundle(const nlohmann::json& args, HostStates&) { return i18n::i18n_bundle(args); }

Answer ui_resolve_locale(const nlohmann::json& args, HostStates&) {
  // No settings record is kept yet, which reads as a host without stored settings.
  return i18n::i18n_resolve_locale(args, std::nullopt);
}

}  // namespace

void add_ui_string_commands(std::unordered_map<std::string_view, CoreHandler>& table) {
  table.emplace("i18n_t", ui_t);
  table.emplace("i18n_bundle", ui_bundle);
  table.emplace("i18n_resolve_locale", ui_resolve_locale);
}

}  // namespace zelk::host

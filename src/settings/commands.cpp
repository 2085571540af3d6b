/*
 * Command handlers that stand between the router and the settings store. A settings handler takes
 * the store from the services, answers "unavailable" without one, locks it, calls a store function
 * and turns the result into JSON or a protocol error. The layout handlers pass the store on as a
 * pointer instead, null included. `register_commands` ties the handlers to their names, and
 * `stored_locale` reads the same store for callers outside the table.
 */
#include "settings/commands.h"

#include <nlohmann/json.hpp>

#include "protocol/arg_reader.h"
#include "services/host_services.h"
#include "settings/settings_store.h"
#include "settings/ui_layout.h"
#include "store/store.h"

namespace zelk::settings {
namespace {

using protocol::Answer;
using protocol::Error;
using services::HostServices;

Error store_error(const store::PersistenceError& error) {
  return Error(error.to_string());
}

std::unexpected<Error> no_store() {
  return std::unexpected(Error::unavailable("settings store not available"));
}

// The common ending of the handlers that answer with a record: the error as text, or the record in
// its value form.
Answer answer(const store::Result<AppSettings>& settings) {
  if (!settings) return std::unexpected(store_error(settings.error()));
  return app_settings_to_json(*settings);
}

Answer settings_get(const nlohmann::json&, HostServices& services) {
  auto store = services.store();
  if (!store) return no_store();
  auto conn = store->lock();
  // `conn` lives until the answer is built, so the lock is held over the whole load.
  return answer(load_app_settings(*conn));
}

Answer settings_set(const nlohmann::json& args, HostServices& services) {
  auto store = services.store();
  if (!store) return no_store();
  const bool has_value = args.is_object() && args.contains("value");
  // Takes both {"value": {...}} and the bare record. The `contains` test has to come first, since
  // `[]` on a const object must not be given an absent key.
  auto settings = read_app_settings(has_value ? args["value"] : args);
  if (!settings) return std::unexpected(Error::invalid_argument(std::move(settings.error())));
  // One hold of the lock over the save and the reload: the answer is what this call stored.
  auto conn = store->lock();
  if (auto saved = save_app_settings(*conn, *settings); !saved) {
    return std::unexpected(store_error(saved.error()));
  }
  // Loaded again because a save clamps only the copy it stores: a font_size of 40 is stored as 28
  // while `settings` still holds 40.
  return answer(load_app_settings(*conn));
}

Answer settings_export(const nlohmann::json&, HostServices& services) {
  auto store = services.store();
  if (!store) return no_store();
  auto conn = store->lock();
  auto settings = load_app_settings(*conn);
  if (!settings) return std::unexpected(store_error(settings.error()));
  auto text = write_app_settings_json(*settings);
  if (!text) return std::unexpected(store_error(text.error()));
  // The answer is one JSON string holding the exported text, not a settings object.
  return nlohmann::json(std::move(*text));
}

Answer settings_import(const nlohmann::json& args, HostServices& services) {
  auto store = services.store();
  if (!store) return no_store();
  protocol::ArgReader in(args);
  const std::string text = in.text({"json"}, "json required");
  // The reader keeps its error instead of throwing, so `text` may be used only after this test.
  if (!in.ok()) return std::unexpected(Error::invalid_argument(in.error().text));
  auto conn = store->lock();
  return answer(update_app_settings(*conn, text));
}

Answer settings_reset(const nlohmann::json&, HostServices& services) {
  auto store = services.store();
  if (!store) return no_store();
  auto conn = store->lock();
  return answer(reset_app_settings(*conn));
}

Answer ui_layout_get(const nlohmann::json&, HostServices& services) {
  // The pointer that `store()` returns lives to the end of the full expression, which keeps the
  // store alive during the call.
  return get_ui_layout(services.store().get());
}

Answer ui_layout_set(const nlohmann::json& args, HostServices& services) {
  auto stored = set_ui_layout(services.store().get(), args);
  if (!stored) return std::unexpected(Error(std::move(stored.error())));
  return std::move(*stored);
}

Answer ui_layout_patch(const nlohmann::json& args, HostServices& services) {
  auto patched = patch_ui_layout(services.store().get(), args);
  // A failed patch is reported as a conflict, where a failed set gives a plain error, so callers
  // can tell them apart.
  if (!patched) return std::unexpected(Error::conflict(std::move(patched.error())));
  return std::move(*patched);
}

}  // namespace

void register_commands(protocol::Router& router, const std::shared_ptr<HostServices>& services) {
  router.core.add("settings_get", protocol::bind(services, settings_get));
  router.core.add("settings_set", protocol::bind(services, settings_set));
  router.core.add("settings_export", protocol::bind(services, settings_export));
  router.core.add("settings_import", protocol::bind(services, settings_import));
  router.core.add("settings_reset", protocol::bind(services, settings_reset));
  router.core.add("ui_layout_get", protocol::bind(services, ui_layout_get));
  router.core.add("ui_layout_set", protocol::bind(services, ui_layout_set));
  router.core.add("ui_layout_patch", protocol::bind(services, ui_layout_patch));
}

std::optional<std::string> stored_locale(HostServices& services) {
  auto store = services.store();
  if (!store) return std::nullopt;
  auto conn = store->lock();
  // Reads the stored record itself, since normalising would turn "auto" into "zh-CN". The result
  // has two levels: a load error gives none, while a load without a row gives the default locale.
  auto stored = load_stored_app_settings(*conn);
  if (!stored) return std::nullopt;
  return stored->has_value() ? (*stored)->locale : default_app_settings().locale;
}

}  // namespace zelk::settings

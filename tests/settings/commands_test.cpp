/*
 * Runs the settings commands through a router, the way a caller reaches them by name. One test
 * registers them without a store and expects refusals, and the others attach a store and look at
 * both the answer and the stored row. The two can differ: answers are normalised, while the row
 * keeps the values as given. Refused input must leave the row untouched.
 */
#include "settings/commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/host_services.h"
#include "settings/record.h"
#include "settings/settings_store.h"
#include "settings/ui_layout.h"
#include "settings_fixture.h"

namespace zelk::settings {
namespace {

using nlohmann::json;

// An unregistered name gives an error of its own, so a misspelt command shows up as "no handler"
// and not as a null dereference.
protocol::Answer call(const protocol::Router& router, std::string_view cmd, const json& args) {
  const protocol::Handler* handler = router.core.find(cmd);
  if (handler == nullptr) return std::unexpected(protocol::Error("no handler"));
  return (*handler)(args);
}

TEST(SettingsCommandsWithoutStore, EverySettingsCommandSaysSoWhateverItsArguments) {
  protocol::Router router;
  auto services = std::make_shared<services::HostServices>();
  register_commands(router, services);
  for (const char* cmd :
       {"settings_get", "settings_set", "settings_export", "settings_import", "settings_reset"}) {
    // The second and third arguments would be refused by import and set anyway. Getting the store
    // message for them shows that the store is checked before the arguments.
    for (const json& args : {json(nullptr), json{{"json", 5}}, json{{"value", {{"theme", 1}}}}}) {
      auto answer = call(router, cmd, args);
      ASSERT_FALSE(answer) << cmd;
      EXPECT_EQ(answer.error().text, "settings store not available") << cmd;
    }
  }
  // The layout command answers its defaults without a store instead of failing.
  EXPECT_EQ(*call(router, "ui_layout_get", nullptr), default_ui_layout());
  EXPECT_EQ(stored_locale(*services), std::nullopt);
}

class SettingsCommands : public testing::SettingsStoreTest {
 protected:
  void SetUp() override {
    // The base set-up runs before `store_` is handed to the services.
    SettingsStoreTest::SetUp();
    services_->attach_store(store_);
    register_commands(router_, services_);
  }
  protocol::Answer run(std::string_view cmd, const json& args = nullptr) {
    return call(router_, cmd, args);
  }
  std::shared_ptr<services::HostServices> services_ = std::make_shared<services::HostServices>();
  protocol::Router router_;
};

TEST_F(SettingsCommands, SetTakesValueOrTheArgumentsThemselves) {
  json record = app_settings_to_json(default_app_settings());
  record["font_size"] = 40;
  record["agent"]["max_tokens"] = 100;
  auto direct = run("settings_set", record);
  ASSERT_TRUE(direct) << direct.error();
  // 40 is above the limit and is answered as 28; 100 tokens are below the minimum and are answered
  // as 256.
  EXPECT_EQ((*direct)["font_size"], 28);
  EXPECT_EQ((*direct)["agent"]["max_tokens"], 256);  // answered normalised, stored as given
  EXPECT_NE(row(kSettingsKey)->find("\"max_tokens\":100"), std::string::npos);

  // A record that also carries `value`: only the value under it counts.
  json wrapped = record;
  // `wrapped` was copied before this change, so its own theme is still the default and the answer
  // shows which of the two records was used.
  record["theme"] = "under-value";
  wrapped["value"] = record;
  EXPECT_EQ((*run("settings_set", wrapped))["theme"], "under-value");

  json bad = record;
  bad.erase("theme");
  const auto before = row(kSettingsKey);
  EXPECT_EQ(run("settings_set", {{"value", bad}}).error().text, "missing field `theme`");
  // A null `value` is still taken as the record; there is no falling back to the arguments around
  // it.
  EXPECT_EQ(run("settings_set", {{"value", nullptr}}).error().text,
            "invalid type: null, expected struct AppSettings");
  EXPECT_EQ(row(kSettingsKey), before);
}

TEST_F(SettingsCommands, ImportExportResetAndTheStoredLocale) {
  EXPECT_EQ(stored_locale(*services_), "zh-CN");  // no row: the defaults
  // Absent, not a string, or spelled in another case: each counts as no `json` at all.
  for (const json& args : {json(nullptr), json{{"json", {{"theme", "x"}}}}, json{{"JSON", "{}"}}}) {
    EXPECT_EQ(run("settings_import", args).error().text, "json required") << args.dump();
  }
  EXPECT_EQ(row(kSettingsKey), std::nullopt);

  json record = app_settings_to_json(default_app_settings());
  record["locale"] = "auto";
  ASSERT_TRUE(run("settings_set", record));
  // "auto" is resolved in the answer only; stored_locale reads the row as it was saved.
  EXPECT_EQ((*run("settings_get"))["locale"], "zh-CN");
  EXPECT_EQ(stored_locale(*services_), "auto");

  // The export is JSON text inside a string, so it can be passed straight back as the import's
  // `json`.
  const json exported = *run("settings_export");
  ASSERT_TRUE(exported.is_string());
  auto imported = run("settings_import", {{"json", exported}});
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(*imported, *run("settings_get"));

  // An array is read as the record's fields in order, so the complaint is about 1 element instead
  // of 11, not about the type.
  EXPECT_EQ(run("settings_import", {{"json", "[1]"}}).error().text,
            "Serialization error: invalid length 1, expected struct AppSettings with 11 "
            "elements at line 1 column 3");
  EXPECT_EQ(*run("settings_reset"), app_settings_to_json(default_app_settings()));
  // Read again to show that the reset was stored and not merely answered.
  EXPECT_EQ(*run("settings_get"), app_settings_to_json(default_app_settings()));
}

}  // namespace
}  // namespace zelk::settings

/*
 * Exercises the settings row in a store: loading, saving and updating. Tests plant raw text or
 * save a record, then compare two views of it: load_app_settings answers a normalised record and
 * falls back to the defaults, while load_stored_app_settings shows the values as written. Tests
 * let go of the locked connection before they return to the fixture's helpers, because plant()
 * locks it for itself.
 */
#include "settings/settings_store.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "settings/normalize.h"
#include "settings_fixture.h"

namespace zelk::settings {
namespace {

using store::testing::ok;
using StoreTest = testing::SettingsStoreTest;

TEST_F(StoreTest, FreshDatabaseAnswersTheDefaultsAndWritesNothing) {
  {
    auto conn = store::lock_store_connection(store());
    EXPECT_EQ(ok(load_app_settings(*conn)), default_app_settings());
    EXPECT_EQ(ok(load_stored_app_settings(*conn)), std::nullopt);
  }
  EXPECT_EQ(count("app_state"), 0);
}

TEST_F(StoreTest, UnreadableRowGivesDefaultsAndStaysUntouched) {
  // Broken JSON, an object short of required fields, an array of the wrong length and an empty
  // text all take the same fallback.
  for (std::string bad : {"{", R"({"theme":"x"})", "[1,2]", ""}) {
    plant(kSettingsKey, bad);
    {
      auto conn = store::lock_store_connection(store());
      EXPECT_EQ(ok(load_app_settings(*conn)), default_app_settings()) << bad;
    }
    EXPECT_EQ(row(kSettingsKey), bad);
  }
}

TEST_F(StoreTest, OlderLayoutIsRewrittenByTheFirstLoadOnly) {
  AppSettings old = default_app_settings();
  old.schema_version = 1;
  old.agent.default_mode = "auto";
  old.locale = "auto";
  plant(kSettingsKey, app_settings_stored_text(old));
  AppSettings first;
  {
    auto conn = store::lock_store_connection(store());
    first = ok(load_app_settings(*conn));
  }
  EXPECT_EQ(first.schema_version, 2u);
  EXPECT_EQ(first.agent.default_mode, "chat");
  EXPECT_EQ(row(kSettingsKey), app_settings_stored_text(first));

  // A schema-2 row stays as written, "auto" locale included, however often it loads.
  plant(kSettingsKey, R"({"schema_version":2,)" + app_settings_stored_text(old).substr(20));
  // The 20 characters cut off above are the opening brace and the version 1 entry, so this row
  // differs from the old one in its version alone.
  const auto before = row(kSettingsKey);
  {
    auto conn = store::lock_store_connection(store());
    // The locale is replaced in the answer only; the next line still finds "auto" in the row.
    EXPECT_EQ(ok(load_app_settings(*conn)).locale, "zh-CN");
    EXPECT_EQ(ok(load_stored_app_settings(*conn))->locale, "auto");
  }
  EXPECT_EQ(row(kSettingsKey), before);
}

TEST_F(StoreTest, SaveClampsThreeFieldsAndNormalisesNothingElse) {
  AppSettings s = default_app_settings();
  s.schema_version = 1;
  // Saving brings 40 down to 28, the scrollback of 50 up to 100 and the temperature of 3.5 down to
  // 2.0.
  s.font_size = 40;
  s.terminal.scrollback_lines = 50;
  s.agent.temperature = 3.5;
  s.agent.max_tokens = 100;
  s.locale = "auto";
  auto conn = store::lock_store_connection(store());
  ASSERT_TRUE(save_app_settings(*conn, s));
  const AppSettings stored = ok(load_stored_app_settings(*conn)).value();
  EXPECT_EQ(stored.schema_version, 2u);
  EXPECT_EQ(stored.font_size, 28u);
  EXPECT_EQ(stored.terminal.scrollback_lines, 100u);
  EXPECT_EQ(stored.agent.temperature, 2.0);
  EXPECT_EQ(stored.agent.max_tokens, 100u);
  EXPECT_EQ(stored.locale, "auto");
  EXPECT_EQ(s.font_size, 40u);  // the caller's record is left alone
  // The 100 tokens were stored as given, and it is loading that raises them to 256.
  EXPECT_EQ(ok(load_app_settings(*conn)).agent.max_tokens, 256u);
}

TEST_F(StoreTest, UpdateReadsNormalisesAndSavesOrChangesNothing) {
  {
    auto conn = store::lock_store_connection(store());
    ASSERT_TRUE(reset_app_settings(*conn));
  }
  const auto before = row(kSettingsKey);
  nlohmann::json no_git = nlohmann::json::parse(app_settings_stored_text(default_app_settings()));
  no_git.erase("git");
  {
    auto conn = store::lock_store_connection(store());
    auto failed = update_app_settings(*conn, no_git.dump());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().to_string().starts_with(
        "Serialization error: missing field `git` at line 1 column "));
  }
  EXPECT_EQ(row(kSettingsKey), before);

  AppSettings s = default_app_settings();
  // An update normalises fully before it saves: 1000 messages become 500, and this homepage gives
  // way to the default.
  s.agent.max_context_messages = 1000;
  s.browser.homepage = "about:blank";
  auto conn = store::lock_store_connection(store());
  const AppSettings updated = ok(update_app_settings(*conn, app_settings_stored_text(s)));
  EXPECT_EQ(updated.agent.max_context_messages, 500u);
  EXPECT_EQ(updated.browser.homepage, kDefaultHomepage);
  EXPECT_EQ(ok(load_app_settings(*conn)), updated);
  // The export text imports back to the same record.
  const std::string exported = ok(write_app_settings_json(updated));
  // The record is already normalised, so a second pass leaves it as it is.
  EXPECT_EQ(ok(update_app_settings(*conn, exported)), updated);
}

}  // namespace
}  // namespace zelk::settings

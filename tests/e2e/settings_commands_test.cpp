// Settings and the front end's layout record through the built program: what a fresh data
// folder answers, what survives a restart, and what a host without a usable folder says.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "support/host_folders.h"
#include "support/host_restarts.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

// A row of app_state, read while no host runs.
std::optional<std::string> app_state_row(const std::string& key) {
  sqlite3* db = nullptr;
  std::optional<std::string> out;
  // Read-only mode does not create a missing file, so looking for a row cannot make the store the
  // test is asking about. A store that cannot be opened and a key without a row give the same
  // empty answer.
  if (sqlite3_open_v2((host_data_dir() / "zelk.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT value FROM app_state WHERE key = ?1", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

using SettingsE2E = HostRestartTest;

TEST_F(SettingsE2E, DefaultsOnAFreshFolderAndAClampedValueAfterARestart) {
  start();
  const Json defaults = ok("settings_get");
  EXPECT_EQ(defaults["theme"], "catppuccin-mocha");
  EXPECT_EQ(defaults["font_size"], 13);
  EXPECT_EQ(defaults["locale"], "zh-CN");
  // On the wire the keys come sorted.
  bool sorted_line = false;
  // Searches the raw lines, because the lookups by key above would pass in any key order; `agent`
  // opening the result stands for the sorting.
  for (const std::string& line : host_->protocol_lines()) {
    sorted_line = sorted_line || line.find("\"result\":{\"agent\":{") != std::string::npos;
  }
  EXPECT_TRUE(sorted_line);
  stop();
  // Asking for the settings answers the defaults without storing them.
  EXPECT_EQ(app_state_row("app_settings_v1"), std::nullopt);

  start();
  Json record = defaults;
  record["font_size"] = 40;
  // 40 is over the upper bound and is answered as 28. The same 28 after the restart shows that the
  // clamped value was stored, not the one sent.
  EXPECT_EQ(ok("settings_set", {{"value", record}})["font_size"], 28);
  stop();
  start();
  EXPECT_EQ(ok("settings_get")["font_size"], 28);
  const Json exported = ok("settings_export");
  ASSERT_TRUE(exported.is_string());
  EXPECT_TRUE(exported.get<std::string>().starts_with("{\n  \"schema_version\": 2,"));
  EXPECT_EQ(ok("settings_import", {{"json", exported}}), ok("settings_get"));
  stop();
}

TEST_F(SettingsE2E, ImportRefusesAndLeavesTheRow) {
  start();
  // The reset is what puts a row in the store: a plain read writes none, and the imports below are
  // all refused.
  ok("settings_reset");
  EXPECT_EQ(error("settings_import"), "json required");
  EXPECT_EQ(error("settings_import", {{"json", {{"theme", "x"}}}}), "json required");
  Json no_git = ok("settings_get");
  no_git.erase("git");
  // A missing field is noticed only at the closing brace. The text is a single line, so the column
  // in the error is its full length.
  const std::string text = no_git.dump();
  EXPECT_EQ(
      error("settings_import", {{"json", text}}),
      "Serialization error: missing field `git` at line 1 column " + std::to_string(text.size()));
  stop();
  const auto row = app_state_row("app_settings_v1");
  ASSERT_TRUE(row);
  EXPECT_NE(row->find("\"git\":{"), std::string::npos);
}

TEST_F(SettingsE2E, LayoutRecordClampsRefusesAndSurvivesARestart) {
  start();
  EXPECT_EQ(ok("ui_layout_get")["sidebar_width"], 280);
  EXPECT_EQ(ok("ui_layout_patch", {{"sidebarWidth", 100}})["sidebar_width"], 180);
  EXPECT_EQ(ok("ui_layout_get")["sidebar_width"], 180);
  // A null state is accepted and stored, which leaves the patch below no object to work on;
  // setting an object makes patches possible again.
  EXPECT_EQ(ok("ui_layout_set", {{"state", nullptr}}), nullptr);
  EXPECT_EQ(error("ui_layout_patch", {{"sidebarWidth", 300}}), "layout state not object");
  ok("ui_layout_set", {{"state", {{"zen_mode", true}}}});
  ok("ui_layout_patch", {{"rightPanelOpen", false}});
  stop();
  start();
  // The patch set what it named on the stored record and added nothing else.
  EXPECT_EQ(ok("ui_layout_get"), Json({{"zen_mode", true}, {"right_panel_open", false}}));
  stop();
}

TEST_F(SettingsE2E, WithoutAUsableFolderSettingsAreUnavailableAndTheLayoutIsTheDefault) {
  // A regular file where the folder belongs: no permission trick, so it holds for root too.
  fs::create_directories(host_data_dir().parent_path());
  std::ofstream(host_data_dir()) << "not a folder";
  start();
  for (const char* cmd :
       {"settings_get", "settings_set", "settings_export", "settings_import", "settings_reset"}) {
    // Sent without arguments, so the missing store is reported ahead of any missing argument.
    EXPECT_EQ(error(cmd), "settings store not available") << cmd;
  }
  EXPECT_EQ(ok("ui_layout_get")["sidebar_width"], 280);
  // The patch still clamps, 900 to 640, but has nowhere to keep the result: the next read is back
  // at 280.
  EXPECT_EQ(ok("ui_layout_patch", {{"sidebar_width", 900}})["sidebar_width"], 640);
  EXPECT_EQ(ok("ui_layout_get")["sidebar_width"], 280);
  stop();
}

TEST_F(SettingsE2E, AnAutoLocaleLeavesTheChoiceToTheEnvironment) {
  HostOptions options = host_options();
  options.env = {{"LANG", "ja_JP.UTF-8"}, {"LC_ALL", ""}};
  start(std::move(options));
  EXPECT_EQ(ok("i18n_resolve_locale"), "zh-CN");  // no row: the defaults decide
  Json record = ok("settings_get");
  record["locale"] = "auto";
  EXPECT_EQ(ok("settings_set", record)["locale"], "zh-CN");  // answered normalised
  // The answer above named zh-CN, yet `auto` was what got stored: the locale now follows LANG.
  EXPECT_EQ(ok("i18n_resolve_locale"), "ja");
  record["locale"] = "Auto";
  ok("settings_set", record);
  // The keyword is matched by case: `Auto` is not taken as `auto` and resolves to `en`, neither
  // the default nor the language of LANG.
  EXPECT_EQ(ok("i18n_resolve_locale"), "en");
  stop();
}

}  // namespace
}  // namespace zelk::testing

/*
 * Checks how a settings record is brought into shape before use. Two kinds of change are kept
 * apart: an upgrade that runs only for records with a schema version below 2, and the limits and
 * fallbacks that apply to every record. The tests start from the default record, which must itself
 * pass through unchanged, alter some fields and look at the record returned.
 */
#include "settings/normalize.h"

#include <gtest/gtest.h>

#include <functional>

namespace zelk::settings {
namespace {

TEST(SettingsNormalize, DefaultsAndNormalisedRecordsComeBackUnchanged) {
  EXPECT_EQ(normalize_app_settings(default_app_settings()), default_app_settings());
  AppSettings odd = default_app_settings();
  // Version 0 brings the upgrade into the first pass as well. The second pass must then find
  // nothing left to change, so normalising a record twice is harmless.
  odd.schema_version = 0;
  odd.browser.homepage = "about:blank";
  odd.font_size = 99;
  const AppSettings once = normalize_app_settings(odd);
  EXPECT_EQ(normalize_app_settings(once), once);
}

TEST(SettingsNormalize, UpgradeRunsOnlyForOlderLayouts) {
  // Every field set here is one the upgrade replaces, so the two loops below can tell whether it
  // ran.
  AppSettings old = default_app_settings();
  // An empty homepage with `hide_on_overlay` off and `open_external_default` on. The upgrade
  // replaces all three with the defaults, while a current record loses only the homepage.
  old.browser = {"", false, true};
  old.workspace.startup_behavior = "";
  old.agent.default_mode = "Chat";
  old.agent.tool_safety_level = "none";
  old.git.default_branch = "";
  old.notification_channels.clear();

  // Below version 2, empty texts and an empty channel list are filled in, "Chat" becomes "chat"
  // and the safety level "none" becomes "confirm".
  for (std::uint32_t version : {0u, 1u}) {
    old.schema_version = version;
    const AppSettings up = normalize_app_settings(old);
    EXPECT_EQ(up.schema_version, 2u);
    EXPECT_EQ(up.browser, default_browser_prefs());
    EXPECT_EQ(up.workspace.startup_behavior, "restore");
    EXPECT_EQ(up.agent.default_mode, "chat");
    EXPECT_EQ(up.agent.tool_safety_level, "confirm");
    EXPECT_EQ(up.git.default_branch, "main");
    EXPECT_EQ(up.notification_channels, std::vector<std::string>{"toast"});
  }
  // From version 2 on, these fields are left as found, even when empty. A higher version such as 7
  // is not refused; it comes back as 2.
  for (std::uint32_t version : {2u, 7u}) {
    old.schema_version = version;
    // The result is a separate record and `old` keeps its values, which is why one record can
    // serve all four versions.
    const AppSettings same = normalize_app_settings(old);
    EXPECT_EQ(same.schema_version, 2u);
    // Only the homepage is replaced; its two flags stay.
    EXPECT_EQ(same.browser.homepage, kDefaultHomepage);
    EXPECT_FALSE(same.browser.hide_on_overlay);
    EXPECT_TRUE(same.browser.open_external_default);
    EXPECT_EQ(same.agent.default_mode, "Chat");
    EXPECT_EQ(same.agent.tool_safety_level, "none");
    EXPECT_EQ(same.git.default_branch, "");
    EXPECT_TRUE(same.notification_channels.empty());
  }
}

TEST(SettingsNormalize, TextsClampsAndHomepage) {
  // The fields differ in type, so each case carries one function that sets its field and one that
  // tests the result, instead of plain values.
  struct Case {
    const char* what;
    std::function<void(AppSettings&)> set;
    std::function<bool(const AppSettings&)> holds;
  };
  using S = AppSettings;
  // The values lie just outside or far beyond the limits: font size 10 to 28, scrollback 100 to
  // 100000, tokens 256 to 128000, context messages 4 to 500, temperature 0 to 2, auto-save 5 to
  // 3600. The fetch interval is capped at 86400, but 0 is kept. "auto" is matched exactly, so
  // "Auto" stays. A homepage is kept if it contains `://`, even with nothing around it, so
  // `about:blank` and a bare host are replaced.
  const Case cases[] = {
      {"auto locale", [](S& s) { s.locale = "auto"; },
       [](const S& s) { return s.locale == "zh-CN"; }},
      {"empty locale", [](S& s) { s.locale = ""; }, [](const S& s) { return s.locale == "zh-CN"; }},
      {"Auto stays", [](S& s) { s.locale = "Auto"; },
       [](const S& s) { return s.locale == "Auto"; }},
      {"en-US stays", [](S& s) { s.locale = "en-US"; },
       [](const S& s) { return s.locale == "en-US"; }},
      {"empty theme", [](S& s) { s.theme = ""; },
       [](const S& s) { return s.theme == "catppuccin-mocha"; }},
      {"font 0", [](S& s) { s.font_size = 0; }, [](const S& s) { return s.font_size == 10; }},
      {"font max", [](S& s) { s.font_size = 4294967295u; },
       [](const S& s) { return s.font_size == 28; }},
      {"scrollback 99", [](S& s) { s.terminal.scrollback_lines = 99; },
       [](const S& s) { return s.terminal.scrollback_lines == 100; }},
      {"scrollback 200000", [](S& s) { s.terminal.scrollback_lines = 200000; },
       [](const S& s) { return s.terminal.scrollback_lines == 100000; }},
      {"tokens 0", [](S& s) { s.agent.max_tokens = 0; },
       [](const S& s) { return s.agent.max_tokens == 256; }},
      {"tokens 200000", [](S& s) { s.agent.max_tokens = 200000; },
       [](const S& s) { return s.agent.max_tokens == 128000; }},
      {"context 1", [](S& s) { s.agent.max_context_messages = 1; },
       [](const S& s) { return s.agent.max_context_messages == 4; }},
      {"context 1000", [](S& s) { s.agent.max_context_messages = 1000; },
       [](const S& s) { return s.agent.max_context_messages == 500; }},
      {"temperature 2.5", [](S& s) { s.agent.temperature = 2.5; },
       [](const S& s) { return s.agent.temperature == 2.0; }},
      {"temperature -1", [](S& s) { s.agent.temperature = -1; },
       [](const S& s) { return s.agent.temperature == 0.0; }},
      {"fetch 0 stays", [](S& s) { s.git.auto_fetch_interval = 0; },
       [](const S& s) { return s.git.auto_fetch_interval == 0; }},
      {"fetch 100000", [](S& s) { s.git.auto_fetch_interval = 100000; },
       [](const S& s) { return s.git.auto_fetch_interval == 86400; }},
      {"save 0", [](S& s) { s.workspace.auto_save_interval = 0; },
       [](const S& s) { return s.workspace.auto_save_interval == 5; }},
      {"save 4000", [](S& s) { s.workspace.auto_save_interval = 4000; },
       [](const S& s) { return s.workspace.auto_save_interval == 3600; }},
      {"about:blank", [](S& s) { s.browser.homepage = "about:blank"; },
       [](const S& s) { return s.browser.homepage == kDefaultHomepage; }},
      {"bare host", [](S& s) { s.browser.homepage = "example.com"; },
       [](const S& s) { return s.browser.homepage == kDefaultHomepage; }},
      {"file url stays", [](S& s) { s.browser.homepage = "file:///c:/start.html"; },
       [](const S& s) { return s.browser.homepage == "file:///c:/start.html"; }},
      {"bare :// stays", [](S& s) { s.browser.homepage = "://"; },
       [](const S& s) { return s.browser.homepage == "://"; }},
      {"empty font family stays", [](S& s) { s.terminal.font_family = ""; },
       [](const S& s) { return s.terminal.font_family.empty(); }},
      {"recent 0 stays", [](S& s) { s.workspace.max_recent_workspaces = 0; },
       [](const S& s) { return s.workspace.max_recent_workspaces == 0; }},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh default record, so none affects the next. Defaults come back
    // unchanged and are therefore already at version 2, which means the upgrade does not run here
    // and the result is due to the limits and fallbacks alone.
    AppSettings s = default_app_settings();
    c.set(s);
    EXPECT_TRUE(c.holds(normalize_app_settings(s))) << c.what;
  }
}

}  // namespace
}  // namespace zelk::settings

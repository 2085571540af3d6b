/*
 * Checks how the settings record is written to JSON and read back, both as text and as a parsed
 * value. One stored text of the defaults is the reference: the object form and the array form are
 * derived from it, and most cases change a copy before handing it to a reader. Two helpers turn a
 * read result into a plain string, so success and failure are compared in the same way. Faults
 * from the value reader are bare messages, while those from the text reader also carry a line and
 * column.
 */
#include "settings/record.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zelk::settings {
namespace {

using nlohmann::json;

// Compared byte for byte with the writer's output, so a field that is added, moved or given
// another default must change here too. The text is compact and ends without a newline.
const std::string kDefaultsStored =
    R"({"schema_version":2,"theme":"catppuccin-mocha","font_size":13,"locale":"zh-CN",)"
    R"("notifications_enabled":true,"notification_channels":["toast"],)"
    R"("terminal":{"font_family":"Cascadia Code, Fira Code, JetBrains Mono, monospace",)"
    R"("cursor_style":"block","scrollback_lines":5000,"profile_id":null,"custom_executable":"",)"
    R"("custom_args":[],"confirm_multi_line_paste":true,"allow_osc52_clipboard_write":false,)"
    R"("terminal_notifications":true},)"
    R"("workspace":{"auto_save_interval":30,"default_layout":"tabs","startup_behavior":"restore",)"
    R"("confirm_before_close":true,"max_recent_workspaces":10},)"
    R"("git":{"default_branch":"main","push_behavior":"simple","auto_fetch_interval":300,)"
    R"("sign_commits":false,"prune_on_fetch":true,"show_inline_blame":false},)"
    R"("agent":{"default_mode":"chat","tool_safety_level":"confirm","max_tokens":8192,)"
    R"("temperature":0.7,"streaming_enabled":true,"auto_approve_safe_tools":true,)"
    R"("max_context_messages":50},)"
    R"("browser":{"homepage":"https://duckduckgo.com/","hide_on_overlay":true,)"
    R"("open_external_default":false}})";

// Parses again on each call, so a caller may change its copy freely. The parsed object sorts its
// keys, which is why the array form below needs its own key list.
json defaults_value() {
  return json::parse(kDefaultsStored);
}

// The defaults in the array form: the root's values in declaration order.
json defaults_array() {
  // On a const object, operator[] cannot insert a missing key and needs it to exist, so the list
  // below may name only keys of the stored text.
  const json defaults = defaults_value();
  json array = json::array();
  // Position gives a value its meaning in this form: index 1 is the theme, 9 the agent and 10 the
  // browser, and tests below change or erase by these numbers.
  for (const char* key :
       {"schema_version", "theme", "font_size", "locale", "notifications_enabled",
        "notification_channels", "terminal", "workspace", "git", "agent", "browser"}) {
    array.push_back(defaults[key]);
  }
  return array;
}

// Gives the word "read" on success, so a case that should fail but reads shows up as a plain
// mismatch of strings.
std::string value_error(const json& value) {
  auto read = read_app_settings(value);
  return read ? "read" : read.error();
}

std::string text_error(std::string_view text) {
  auto read = read_app_settings_text(text);
  return read ? "read" : read.error().to_string();
}

TEST(SettingsRecord, DefaultsWriteEveryKeyInDeclaredOrder) {
  EXPECT_EQ(app_settings_stored_text(default_app_settings()), kDefaultsStored);
  EXPECT_EQ(default_app_settings().browser, default_browser_prefs());

  const std::string exported = app_settings_export_text(default_app_settings());
  // The export form is indented by two spaces, while an empty array stays on one line.
  EXPECT_TRUE(exported.starts_with("{\n  \"schema_version\": 2,\n  \"theme\""));
  EXPECT_NE(exported.find("\"custom_args\": [],"), std::string::npos);
  EXPECT_TRUE(exported.ends_with("\n}"));

  // The value form is a map: its keys come out sorted.
  const json value = app_settings_to_json(default_app_settings());
  std::vector<std::string> keys;
  for (const auto& [key, v] : value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"agent", "browser", "font_size", "git", "locale",
                                            "notification_channels", "notifications_enabled",
                                            "schema_version", "terminal", "theme", "workspace"}));
  // Comparing parsed values ignores key order, so this checks the contents alone.
  EXPECT_EQ(value, defaults_value());
}

TEST(SettingsRecord, BothTextFormsReadBackToTheSameRecord) {
  AppSettings settings = default_app_settings();
  settings.terminal.profile_id = "pwsh";
  // The quotes and the line feed must be escaped on writing and come back unchanged.
  settings.terminal.custom_args = {"-l", "\"quoted\"\n"};
  settings.agent.temperature = 1.0;
  // These three bytes are one UTF-8 character, so text outside ASCII makes the round trip too.
  settings.theme = "\xE2\x98\x83";
  for (const std::string& text :
       {app_settings_stored_text(settings), app_settings_export_text(settings)}) {
    auto read = read_app_settings_text(text);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(*read, settings);
  }
  // A whole number in a floating-point field keeps its ".0" in the text.
  EXPECT_NE(app_settings_stored_text(settings).find("\"temperature\":1.0"), std::string::npos);
}

TEST(SettingsRecord, ValueFormsThatRead) {
  json without_browser = defaults_value();
  without_browser.erase("browser");
  // An unknown key is ignored, even one whose name begins like the missing "browser".
  without_browser["browser_extra"] = {{"x", 1}};
  without_browser["terminal"].erase("profile_id");
  without_browser["agent"]["temperature"] = 1;
  // A nested struct also reads from an array, its values in declared order from default_branch to
  // show_inline_blame.
  without_browser["git"] = json::array({"trunk", "simple", 300, false, true, false});
  auto read = read_app_settings(without_browser);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->browser, default_browser_prefs());
  EXPECT_EQ(read->terminal.profile_id, std::nullopt);
  EXPECT_EQ(read->agent.temperature, 1.0);
  EXPECT_EQ(read->git.default_branch, "trunk");

  json big = defaults_value();
  // This is the largest u32. The reader checks only the type's range; the narrower font size limit
  // is applied on saving.
  big["font_size"] = 4294967295u;
  big["notification_channels"] = json::array();
  read = read_app_settings(big);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->font_size, 4294967295u);
  EXPECT_TRUE(read->notification_channels.empty());

  // Array forms: 11 values, or 10 with the browser defaults.
  json eleven = defaults_array();
  eleven[1] = "dark";
  read = read_app_settings(eleven);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->theme, "dark");
  json ten = eleven;
  // Index 10 is the browser, the one entry that may be left off the end.
  ten.erase(10);
  read = read_app_settings(ten);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->browser, default_browser_prefs());
}

TEST(SettingsRecord, ValueFormsThatFailNameTheFirstFault) {
  // Each case starts from fresh defaults and makes one change, so the expected message can come
  // from that change alone.
  auto with = [](const std::function<void(json&)>& change) {
    json v = defaults_value();
    change(v);
    return v;
  };
  const json array = defaults_array();
  struct Case {
    json value;
    std::string error;
  };
  const Case cases[] = {
      {with([](json& v) { v.erase("theme"); }), "missing field `theme`"},
      {with([](json& v) {
         // Key names are case-sensitive: "Theme" is just an unknown key, and "theme" counts as
         // missing.
         v["Theme"] = v["theme"];
         v.erase("theme");
       }),
       "missing field `theme`"},
      {json::object(), "missing field `schema_version`"},
      {with([](json& v) { v["terminal"].erase("font_family"); }), "missing field `font_family`"},
      {with([](json& v) { v["font_size"] = -1; }), "invalid value: integer `-1`, expected u32"},
      {with([](json& v) { v["font_size"] = 13.5; }),
       "invalid type: floating point `13.5`, expected u32"},
      {with([](json& v) { v["notification_channels"] = {1}; }),
       "invalid type: integer `1`, expected a string"},
      {with([](json& v) { v["git"] = "main"; }),
       "invalid type: string \"main\", expected struct GitPrefs"},
      {with([](json& v) { v["terminal"]["profile_id"] = 3; }),
       "invalid type: integer `3`, expected a string"},
      {5, "invalid type: integer `5`, expected struct AppSettings"},
      {with([](json& v) { v = json::array({v["schema_version"]}); }),
       "invalid length 1, expected struct AppSettings with 11 elements"},
      {[&] {
         // Copies the shared array before adding a twelfth value, since the original is const.
         json a = array;
         a.push_back(1);
         return a;
       }(),
       "invalid length 12, expected fewer elements in array"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_error(c.value), c.error) << c.value.dump();
}

TEST(SettingsRecord, TextFaultsCarryTheirPlace) {
  json no_git = defaults_value();
  no_git.erase("git");
  const std::string text = no_git.dump();
  // The dump is a single line and a missing field is noticed only at the closing brace, so the
  // column equals the length of the text.
  EXPECT_EQ(text_error(text),
            "missing field `git` at line 1 column " + std::to_string(text.size()));

  // Dropping the stored text's opening brace joins it to the new start, so "theme" occurs twice in
  // one object.
  const std::string twice = R"({"theme":"a",)" + kDefaultsStored.substr(1);
  // The first 37 characters end inside the word "column", which leaves the exact position out of
  // the comparison.
  EXPECT_EQ(text_error(twice).substr(0, 37), "duplicate field `theme` at line 1 col");

  json array = defaults_array();
  EXPECT_EQ(text_error(array.dump()), "read");
  // The text reader stops after eleven values and calls the rest trailing characters, where the
  // value reader reports a length of 12.
  json twelve = array;
  twelve.push_back(0);
  EXPECT_TRUE(text_error(twelve.dump()).starts_with("trailing characters at line 1 column "));
  json nine = array;
  // The higher index goes first so that the lower one still points at the agent. Unlike the
  // browser, the agent has no fallback here, so nine values are too few.
  nine.erase(10);
  nine.erase(9);
  EXPECT_TRUE(text_error(nine.dump())
                  .starts_with("invalid length 9, expected struct AppSettings with 11 elements "
                               "at line 1 column "));

  EXPECT_EQ(text_error(kDefaultsStored + " \n\r\t\n"), "read");
  EXPECT_EQ(text_error(kDefaultsStored + "\nx"), "trailing characters at line 2 column 1");
  EXPECT_EQ(text_error("{"), "EOF while parsing an object at line 1 column 1");
}

}  // namespace
}  // namespace zelk::settings

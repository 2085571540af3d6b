#include "i18n/catalogue.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <set>

#include "i18n/commands.h"

namespace zelk::i18n {
namespace {

using nlohmann::json;

const std::set<std::string> kSmallTableKeys = {
    "app.tagline",         "nav.settings",      "nav.sessions",        "workspace.new",
    "workspace.open",      "files.title",       "notifications.title", "notifications.empty",
    "settings.title",      "settings.language", "settings.saved",      "status.connected",
    "status.disconnected",
};

std::set<std::string> keys_of(const json& messages) {
  std::set<std::string> keys;
  for (const auto& [key, _] : messages.items()) keys.insert(key);
  return keys;
}

TEST(UiLocale, ParsesLocaleTexts) {
  struct Case {
    const char* text;
    Locale locale;
  } cases[] = {
      {"zh", Locale::ZhCn},       {"zh_CN", Locale::ZhCn},   {"ZH-Hans", Locale::ZhCn},
      {"cmn-hans", Locale::ZhCn}, {" zh-TW ", Locale::ZhTw}, {"zh_hant", Locale::ZhTw},
      {"CMN-HANT", Locale::ZhTw}, {"ja", Locale::Ja},        {"ja_JP", Locale::Ja},
      {"en", Locale::En},         {"", Locale::En},          {"zh-hk", Locale::En},
      {"fr", Locale::En},         {"ja-jp-x", Locale::En},   {"\tja\n", Locale::Ja},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_locale(c.text), c.locale) << '"' << c.text << '"';
  EXPECT_EQ(locale_code(Locale::En), "en");
  EXPECT_EQ(locale_code(Locale::ZhCn), "zh-CN");
  EXPECT_EQ(locale_code(Locale::ZhTw), "zh-TW");
  EXPECT_EQ(locale_code(Locale::Ja), "ja");
}

TEST(UiStrings, TranslatesWithEnglishFallback) {
  struct Case {
    json args;
    std::string text;
  } cases[] = {
      {{{"key", "nav.home"}}, "Home"},
      {{{"key", "nav.home"}, {"locale", "zh_TW"}}, "Home"},  // not in the small table
      {{{"key", "nav.settings"}, {"locale", "  ZH-hant "}},
       translate_ui_key(Locale::ZhTw, "nav.settings")},
      {{{"key", "nav.settings"}, {"locale", "ja"}}, translate_ui_key(Locale::Ja, "nav.settings")},
      {{{"key", "nav.home"}, {"locale", "zh"}}, translate_ui_key(Locale::ZhCn, "nav.home")},
      {{{"key", "mesh.honest"}, {"locale", "fr"}},
       "Tasks are claimed but not auto-completed — real executors must report results."},
      {{{"key", "no.such.key"}}, "no.such.key"},
      {{{"key", "no.such.key"}, {"locale", "ja"}}, "no.such.key"},
      {{{"key", "nav.home"}, {"locale", 7}}, "Home"},  // a locale of the wrong type is absent
  };
  for (const auto& c : cases) {
    auto answer = i18n_t(c.args);
    ASSERT_TRUE(answer.has_value()) << c.args.dump();
    EXPECT_EQ(*answer, c.text) << c.args.dump();
  }
  EXPECT_NE(translate_ui_key(Locale::ZhTw, "nav.settings"), "Settings");
  EXPECT_NE(translate_ui_key(Locale::Ja, "nav.settings"), "Settings");
}

TEST(UiStrings, KeyIsRequired) {
  for (const json& args :
       {json(nullptr), json::array({"nav.home"}), json{{"key", 3}}, json::object()}) {
    auto answer = i18n_t(args);
    ASSERT_FALSE(answer.has_value()) << args.dump();
    EXPECT_EQ(answer.error(), "key required");
  }
}

TEST(UiStrings, Bundles) {
  auto english = i18n_bundle(json::object());
  ASSERT_TRUE(english.has_value());
  EXPECT_EQ((*english)["locale"], "en");
  EXPECT_EQ((*english)["fallback"], "en");
  const json& en = (*english)["messages"];
  ASSERT_EQ(en.size(), 55u);
  EXPECT_EQ(en["app.name"], "zelk");
  EXPECT_EQ(en["status.starting"], "Starting...");
  EXPECT_EQ(en["settings.tab.ssh"], "SSH Profiles");
  EXPECT_FALSE(en["app.tagline"].get<std::string>().empty());

  auto japanese = i18n_bundle({{"locale", "ja"}});
  ASSERT_TRUE(japanese.has_value());
  EXPECT_EQ((*japanese)["locale"], "ja");
  EXPECT_EQ((*japanese)["fallback"], "en");
  const json& ja = (*japanese)["messages"];
  ASSERT_EQ(keys_of(ja), keys_of(en));
  for (const auto& [key, text] : ja.items()) {
    if (kSmallTableKeys.contains(key)) {
      EXPECT_NE(text, en[key]) << key;
    } else {
      EXPECT_EQ(text, en[key]) << key;
    }
  }

  auto traditional = i18n_bundle({{"locale", "zh-TW"}});
  ASSERT_TRUE(traditional.has_value());
  EXPECT_EQ((*traditional)["locale"], "zh-TW");
  EXPECT_EQ((*traditional)["messages"]["nav.home"], "Home");

  // Simplified Chinese covers every key; a few keep their English words.
  auto simplified = i18n_bundle({{"locale", "zh-cn"}});
  ASSERT_TRUE(simplified.has_value());
  EXPECT_EQ((*simplified)["locale"], "zh-CN");
  const json& zh = (*simplified)["messages"];
  ASSERT_EQ(keys_of(zh), keys_of(en));
  for (const auto& [key, text] : zh.items()) {
    const std::set<std::string> english_words = {"app.name", "git.fetch", "settings.tab.agent",
                                                 "settings.tab.git"};
    if (english_words.contains(key)) {
      EXPECT_EQ(text, en[key]) << key;
    } else {
      EXPECT_NE(text, en[key]) << key;
    }
  }

  auto french = i18n_bundle({{"locale", "fr"}});
  ASSERT_TRUE(french.has_value());
  EXPECT_EQ((*french)["locale"], "en");
  EXPECT_EQ((*french)["messages"], en);
}

TEST(UiStrings, ResolvesTheLocale) {
  struct Case {
    std::optional<std::string> setting;
    const char* lang;    // nullptr: unset
    const char* lc_all;  // nullptr: unset
    const char* code;
  } cases[] = {
      {"auto", "ja_JP.UTF-8", nullptr, "ja"},
      {std::nullopt, nullptr, "zh_CN.GB2312", "zh-CN"},
      {std::nullopt, nullptr, nullptr, "en"},
      {"", "zh_TW.UTF-8", nullptr, "zh-TW"},
      {"Auto", "ja_JP.UTF-8", nullptr, "en"},  // not the automatic choice: parsed, unknown
      {"zh-Hant", "ja_JP.UTF-8", nullptr, "zh-TW"},
      {std::nullopt, "ja_JP.UTF-8", "zh_CN.UTF-8", "ja"},  // LANG before LC_ALL
      {std::nullopt, "C.UTF-8", nullptr, "en"},
      {std::nullopt, "\xFF\xFE", "ja_JP", "ja"},  // LANG not text: LC_ALL decides
  };
  for (const auto& c : cases) {
    c.lang ? ::setenv("LANG", c.lang, 1) : ::unsetenv("LANG");
    c.lc_all ? ::setenv("LC_ALL", c.lc_all, 1) : ::unsetenv("LC_ALL");
    auto answer = i18n_resolve_locale(nullptr, c.setting);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, c.code) << c.setting.value_or("(none)") << " / "
                               << (c.lang ? c.lang : "(unset)") << " / "
                               << (c.lc_all ? c.lc_all : "(unset)");
  }
}

}  // namespace
}  // namespace zelk::i18n

#pragma once
// The user-interface strings the host hands the front end, in four locales, compiled in.
#include <map>
#include <string>
#include <string_view>

namespace zelk::i18n {

enum class Locale { En, ZhCn, ZhTw, Ja };

// "en", "zh-CN", "zh-TW", "ja".
std::string_view locale_code(Locale locale);

// Trims, lower-cases ASCII and reads "_" as "-"; then "zh", "zh-cn", "zh-hans", "cmn-hans"
// are Simplified Chinese, "zh-tw", "zh-hant", "cmn-hant" Traditional Chinese, "ja" and
// "ja-jp" Japanese, and everything else (the empty text too) English.
Locale parse_locale(std::string_view text);

using MessageTable = std::map<std::string, std::string>;

// The text of `key` in `locale`, else in English, else the key itself.
std::string translate_ui_key(Locale locale, std::string_view key);

// English messages overlaid with those of `locale`.
MessageTable ui_bundle_messages(Locale locale);

}  // namespace zelk::i18n

/*
 * Turns JSON with comments and trailing commas into strict JSON of the same length, then hands it
 * to the ordinary parser. One forward pass overwrites the unwanted bytes with spaces, carrying
 * along the latest comma that may prove to be trailing.
 */
#include "json/commented_text.h"

#include <nlohmann/json.hpp>

namespace zelk::json {
namespace {

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void blank(std::string& text, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (text[i] != '\n') text[i] = ' ';
  }
}

}  // namespace

std::string blank_comments_and_trailing_commas(std::string_view source) {
  std::string text(source);
  constexpr auto kNone = std::string::npos;
  std::size_t comma = kNone;  // a comma after a value, blanked if a closing bracket follows
  char last = '\0';           // the last byte that is neither white space nor comment
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (is_json_space(c)) {
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      const auto end = text.find('\n', i);
      const auto stop = end == kNone ? text.size() : end;
      blank(text, i, stop);
      i = stop;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const auto end = text.find("*/", i + 2);
      if (end == kNone) break;
      blank(text, i, end + 2);
      i = end + 2;
      continue;
    }
    if ((c == ']' || c == '}') && comma != kNone) text[comma] = ' ';
    // Only a comma after a value can trail: "[,]" and "[1,,]" stay faults.
    const bool after_value =
        last != '\0' && last != ',' && last != ':' && last != '[' && last != '{';
    comma = c == ',' && after_value ? i : kNone;
    last = c;
    ++i;
    // A string is skipped whole, so `//` or a comma inside it is not touched. A backslash takes
    // the next byte along, so an escaped quote does not end the string.
    if (c != '"') continue;
    while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
    ++i;
  }
  return text;
}

std::expected<nlohmann::json, TextError> parse_commented_text(std::string_view text,
                                                              const ParseOptions& options) {
  return parse_text(blank_comments_and_trailing_commas(text), options);
}

}  // namespace zelk::json

/*
 * Implements the ASCII text helpers byte by byte, so bytes of multi-byte UTF-8 characters pass
 * through unchanged.
 */
#include "text/ascii.h"

namespace zelk::text {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The words are views into the text and are valid only as long as its storage.
std::vector<std::string_view> split_ascii_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_ascii_space(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !is_ascii_space(text[at])) ++at;
    // Trailing white space leaves an empty last word, which is skipped.
    if (at > start) words.push_back(text.substr(start, at - start));
  }
  return words;
}

std::string_view ascii_trim(std::string_view text) {
  const auto ws = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(ws);
  // Blank text must stop here, as the length below needs a character to keep.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(ws) - first + 1);
}

bool ascii_equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace zelk::text

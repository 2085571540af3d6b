/*
 * Both cuts clean the text before counting, so a character is never split.
 */
#include "external/text_cuts.h"

#include "text/utf8.h"

namespace zelk::external {

std::string first_chars(std::string_view text, std::size_t n) {
  if (text::is_valid_utf8(text)) return std::string(text::take_chars(text, n));
  const auto clean = text::decode_utf8_lossy(text);
  return std::string(text::take_chars(clean, n));
}

std::string cut_with_ellipsis(std::string_view text, std::size_t n) {
  const auto clean = text::is_valid_utf8(text) ? std::string(text) : text::decode_utf8_lossy(text);
  if (text::count_chars(clean) <= n) return clean;
  // Zero leaves no room for the ellipsis, and n - 1 would wrap round. Otherwise n = 5 keeps four
  // characters.
  if (n == 0) return {};
  return std::string(text::take_chars(clean, n - 1)) + "\u2026";
}

}  // namespace zelk::external

/*
 * Recognises white space by comparing UTF-8 bytes directly, and builds a search and a skip on that
 * one test.
 */
#include "prompt/white_space.h"

namespace zelk::prompt {

std::size_t white_space_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const auto b0 = static_cast<unsigned char>(text[at]);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  // No longer white-space character starts outside this range, and one cut off by the end of the
  // text counts as none.
  if (b0 < 0xC2 || b0 > 0xE3 || at + 1 >= text.size()) return 0;
  const auto b1 = static_cast<unsigned char>(text[at + 1]);
  if (b0 == 0xC2) return b1 == 0x85 || b1 == 0xA0 ? 2 : 0;  // U+0085, U+00A0
  if (at + 2 >= text.size()) return 0;
  const auto b2 = static_cast<unsigned char>(text[at + 2]);
  switch (b0) {
    case 0xE1:  // U+1680
      return b1 == 0x9A && b2 == 0x80 ? 3 : 0;
    case 0xE2:  // U+2000..U+200A, U+2028, U+2029, U+202F, U+205F
      if (b1 == 0x80) {
        return (b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF ? 3 : 0;
      }
      return b1 == 0x81 && b2 == 0x9F ? 3 : 0;
    case 0xE3:  // U+3000
      return b1 == 0x80 && b2 == 0x80 ? 3 : 0;
    default:
      return 0;
  }
}

std::size_t find_white_space(std::string_view text, std::size_t from) {
  // Single-byte steps cannot match inside a character, since continuation bytes lie below 0xC2 and
  // are not ASCII.
  for (std::size_t i = from; i < text.size(); ++i) {
    if (white_space_at(text, i) != 0) return i;
  }
  return text.size();
}

std::size_t skip_white_space(std::string_view text, std::size_t from) {
  // A start past the end is returned unchanged.
  std::size_t i = from;
  while (std::size_t n = white_space_at(text, i)) i += n;
  return i;
}

}  // namespace zelk::prompt

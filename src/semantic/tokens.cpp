/*
 * Cuts UTF-8 text into identifier runs by decoding one character at a time and testing it against
 * ICU's properties. The token list and the prefix share the same decoder and character test, so
 * they agree on where an identifier ends. Both return views into the caller's text, which must
 * outlive them.
 */
#include "semantic/tokens.h"

#include <unicode/uchar.h>

#include "files/name_order.h"

namespace zelk::semantic {

bool is_unicode_alphanumeric(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_identifier_char(char32_t c) {
  return c == U'_' || is_unicode_alphanumeric(c);
}

// `at` must lie inside the text, as the first byte is read unchecked. The bytes C3 A9 give 3 from
// the lead, then 3 x 64 + 0x29 = 0xE9, with `next` two bytes on. `next` is set to one byte on at
// the start, so every early return still moves a caller's loop forward.
char32_t decode_char_at(std::string_view text, std::size_t at, std::size_t& next) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(at);
  next = at + 1;
  if (lead < 0x80) return lead;
  std::size_t extra = 0;
  char32_t c = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    c = lead & 0x07;
  } else {
    return 0xFFFD;
  }
  if (at + extra >= text.size()) return 0xFFFD;
  for (std::size_t k = 1; k <= extra; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (byte(at + k) & 0x3F);
  }
  next = at + extra + 1;
  return c;
}

std::vector<std::string_view> identifier_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t start = std::string_view::npos;
  std::size_t at = 0;
  const auto close_run = [&](std::size_t end) {
    // The length is in bytes: a lone "x" is dropped, but a single two-byte letter is kept.
    if (start != std::string_view::npos && end - start >= 2) {
      tokens.push_back(text.substr(start, end - start));
    }
    start = std::string_view::npos;
  };
  while (at < text.size()) {
    std::size_t next = 0;
    const char32_t c = decode_char_at(text, at, next);
    if (is_identifier_char(c)) {
      if (start == std::string_view::npos) start = at;
    } else {
      close_run(at);
    }
    at = next;
  }
  // Closes a run that reaches the end of the text, where no separator has done so.
  close_run(text.size());
  return tokens;
}

std::string_view identifier_prefix(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = 0;
    if (!is_identifier_char(decode_char_at(text, at, next))) break;
    at = next;
  }
  return text.substr(0, at);
}

std::string lower_text(std::string_view text) {
  return files::lower_case_full(text);
}

}  // namespace zelk::semantic

#pragma once
// UTF-8 helpers: lossy decoding, validation, cutting by characters, trimming.
#include <cstddef>
#include <string>
#include <string_view>

namespace zelk::text {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` without a last character that was cut short (a lead byte missing some of its
// continuation bytes): the head of a longer text read up to a byte limit, ready for
// is_valid_utf8.
std::string_view without_cut_last_char(std::string_view bytes);

// Decodes `bytes`, replacing every maximal ill-formed subsequence with U+FFFD
// (the same substitution rule as the Unicode standard's recommended practice).
std::string decode_utf8_lossy(std::string_view bytes);

// The characters of `bytes` as code points, each maximal ill-formed subsequence becoming
// U+FFFD as in decode_utf8_lossy.
std::u32string to_code_points(std::string_view bytes);

// Appends the UTF-8 encoding of one scalar value (callers pass valid scalar values).
void append_utf8(std::string& out, char32_t c);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_chars(std::string_view utf8);

// The first `max_chars` characters of valid UTF-8 text (never splits a character).
std::string_view take_chars(std::string_view utf8, std::size_t max_chars);

// The last `max_chars` characters of valid UTF-8 text (never splits a character); ill-formed
// text counts as take_chars counts it.
std::string_view take_last_chars(std::string_view utf8, std::size_t max_chars);

// Unicode White_Space: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// Removes Unicode White_Space characters at both ends.
std::string_view trim_whitespace(std::string_view utf8);
std::string_view trim_whitespace_start(std::string_view utf8);
std::string_view trim_whitespace_end(std::string_view utf8);

}  // namespace zelk::text

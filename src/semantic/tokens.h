#pragma once
// Identifier runs of a text, as the index, the embeddings and the search all cut them.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::semantic {

// Unicode Alphabetic, or a number (Nd, Nl, No).
bool is_unicode_alphanumeric(char32_t c);
// Alphanumeric or "_".
bool is_identifier_char(char32_t c);

// The character starting at byte `at` of UTF-8 text, and where the next one starts; a
// malformed byte reads as U+FFFD and moves one byte on.
char32_t decode_char_at(std::string_view text, std::size_t at, std::size_t& next);

// The maximal runs of identifier characters, those of at least 2 bytes, in order, repeats
// included.
std::vector<std::string_view> identifier_tokens(std::string_view text);
// The longest leading run of identifier characters.
std::string_view identifier_prefix(std::string_view text);

// Unicode lower-casing (full mappings).
std::string lower_text(std::string_view text);

}  // namespace zelk::semantic

#pragma once
// ASCII-only case folding and trimming, for names, keywords and program output that must not
// depend on the locale.
#include <string>
#include <string_view>
#include <vector>

namespace zelk::text {

// A-Z turned into a-z; every other byte unchanged. Inline: scanners call it per byte.
constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with A-Z turned into a-z; every other byte unchanged.
std::string ascii_lower(std::string_view text);

// Space, \t, \r, \n, \f or \v.
constexpr bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}
// The words of `text` between runs of ASCII white space, in order; none for a blank text.
std::vector<std::string_view> split_ascii_words(std::string_view text);
// `text` without leading and trailing ASCII white space (space, \t, \r, \n, \f, \v).
std::string_view ascii_trim(std::string_view text);

// The two texts are equal once A-Z are folded to a-z.
bool ascii_equals_nocase(std::string_view a, std::string_view b);

}  // namespace zelk::text

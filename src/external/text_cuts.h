#pragma once
// Cutting texts by characters (Unicode scalar values), the way this folder's readers and
// reports cut them.
#include <cstddef>
#include <string>
#include <string_view>

namespace zelk::external {

// The first `n` characters; invalid UTF-8 is replaced first.
std::string first_chars(std::string_view text, std::size_t n);

// A text of at most `n` characters unchanged; a longer one as its first n-1 and "…".
std::string cut_with_ellipsis(std::string_view text, std::size_t n);

}  // namespace zelk::external

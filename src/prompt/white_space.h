#pragma once
// Unicode white space found byte-wise, so scans over model or user text stay linear and
// never misread a neighbour of an invalid byte.
#include <cstddef>
#include <string_view>

namespace zelk::prompt {

// The byte length of the white-space character that starts at `at`, or 0.
std::size_t white_space_at(std::string_view text, std::size_t at);

// The position of the first white-space character at or after `from`, or text.size().
std::size_t find_white_space(std::string_view text, std::size_t from);

// The position after the white space that starts at `from`.
std::size_t skip_white_space(std::string_view text, std::size_t from);

}  // namespace zelk::prompt

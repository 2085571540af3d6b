#pragma once
// Splitting a text into its lines.
#include <string_view>
#include <vector>

namespace zelk::text {

// Lines split at "\n" with a carriage return before a line feed dropped; a final line feed
// opens no further line, and an empty text has none.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace zelk::text

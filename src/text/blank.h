#pragma once
// Optional texts where a blank one means "not given" (a model name, a base URL).
#include <optional>
#include <string>
#include <string_view>

namespace zelk::text {

// Empty after trimming Unicode white space at both ends.
bool is_blank(std::string_view text);

// The text unchanged (not trimmed) when it holds a character other than Unicode white
// space; otherwise none.
std::optional<std::string> non_blank_text(std::optional<std::string> value);

}  // namespace zelk::text

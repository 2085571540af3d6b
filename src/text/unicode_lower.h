#pragma once
// Unicode lower case of UTF-8 text, one code point at a time (simple case mapping),
// independent of the process's locale.
#include <string>
#include <string_view>

namespace zelk::text {

// Invalid sequences become U+FFFD first, as in decode_utf8_lossy.
std::string unicode_lower(std::string_view utf8);

}  // namespace zelk::text

#pragma once
// Full Unicode lower-casing of UTF-8 text in the root locale (no language's special rules),
// as names are compared in listings.
#include <string>
#include <string_view>

namespace zelk::text {

// Full Unicode lower-casing of valid UTF-8 ("Straße" -> "straße", "İ" -> "i̇").
std::string lower_case_full(std::string_view utf8);

}  // namespace zelk::text

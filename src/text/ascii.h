#pragma once
// ASCII-only case folding, for names and keywords that must not depend on the locale.
#include <string>
#include <string_view>

namespace zelk::text {

// `text` with A-Z turned into a-z; every other byte unchanged.
std::string ascii_lower(std::string_view text);

}  // namespace zelk::text

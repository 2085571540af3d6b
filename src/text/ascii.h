#pragma once
// ASCII-only case folding and trimming, for names, keywords and program output that must not
// depend on the locale.
#include <string>
#include <string_view>

namespace zelk::text {

// `text` with A-Z turned into a-z; every other byte unchanged.
std::string ascii_lower(std::string_view text);

// `text` without leading and trailing ASCII white space (space, \t, \r, \n, \f, \v).
std::string_view ascii_trim(std::string_view text);

}  // namespace zelk::text

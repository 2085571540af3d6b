#pragma once
// Reading the sources out of a web search result, as the scout digest takes them.
#include <optional>
#include <string_view>
#include <vector>

#include "conversation/scout_digest.h"

namespace zelk::membership {

// The sources of a JSON result's `sources` (or else `results`) array, in order; none when the
// text is not such a result, the array is empty, or any element lacks a text address.
std::optional<std::vector<conversation::ScoutSource>> parse_web_search_results(
    std::string_view result_text);

}  // namespace zelk::membership

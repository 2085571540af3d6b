#pragma once
// The web search the host runs itself when the official search is off or fails: the public
// engine's instant-answer API first, its lite result page when that gave at most one hit,
// and a link to the engine's result page when nothing was found at all.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/scout_digest.h"

namespace zelk::turn {

struct FallbackSearchOptions {
  // Each request to the engine, whole.
  std::chrono::milliseconds timeout = std::chrono::seconds(20);
};

// The search card, pretty JSON: {"engine","note","query","sources"} with at most `limit`
// sources. A request that fails or answers nonsense only means fewer hits.
std::string fallback_web_search(std::string_view query, std::size_t limit,
                                const FallbackSearchOptions& options = {});

// The hits of the engine's instant-answer `body`, at most `limit` of its related topics.
std::vector<conversation::ScoutSource> instant_answer_sources(std::string_view body,
                                                              std::string_view query,
                                                              std::size_t limit);

}  // namespace zelk::turn

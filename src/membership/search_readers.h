#pragma once
// Reading search hits out of what search services answer: the related topics of an
// instant-answer reply, the links of the engine's lite result page and the result list of
// the official search service. None of them fails: odd input gives fewer hits.
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <vector>

#include "conversation/scout_digest.h"

namespace zelk::membership {

// Appends the topic `entry` (or the topics of a group, depth first) while `sources` holds
// fewer than `limit`: an http(s) address with a non-empty text, titled by its first 80
// characters.
void collect_related_topics(const nlohmann::json& entry,
                            std::vector<conversation::ScoutSource>& sources, std::size_t limit);

// At most `limit` result links of the lite page, in page order, without the engine's own
// links or repeats; their snippets are none.
std::vector<conversation::ScoutSource> parse_lite_search_results(std::string_view html,
                                                                 std::size_t limit);

// The hits of an official search reply, or its answer text as one hit titled after `query`.
std::vector<conversation::ScoutSource> extract_search_sources(const nlohmann::json& reply,
                                                              std::string_view query);

}  // namespace zelk::membership

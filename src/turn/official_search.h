#pragma once
// The official search of the maker's cloud, asked for the member: one non-streamed chat
// completion with the search model, its answer wrapped as a search result naming its sources.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace zelk::agent_state {
class AgentHostState;
}

namespace zelk::turn {

// The pretty-printed search result, or "query_required", "membership_sign_in_required" (no
// token of the member's own) or "official_search_failed: " and the driver's text.
std::expected<std::string, std::string> official_web_search(std::string_view query,
                                                            agent_state::AgentHostState& state);

// The search model's `answer` to `query` as a search result: its sources when it is JSON,
// else the prose as a summary.
nlohmann::json official_search_result(std::string_view model, const std::string& query,
                                      const std::string& answer);

}  // namespace zelk::turn

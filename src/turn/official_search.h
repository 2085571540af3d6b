#pragma once
// The official search service of the maker's cloud, asked for the member. The member's
// services are not built yet, so it answers as for a member who has not signed in and the
// web search goes on with its own fallback.
#include <expected>
#include <string>
#include <string_view>

namespace zelk::agent_state {
class AgentHostState;
}

namespace zelk::turn {

// The search card text, or an error text ("sign_in_required" without a member's token).
std::expected<std::string, std::string> official_web_search(std::string_view query,
                                                            agent_state::AgentHostState& state);

}  // namespace zelk::turn

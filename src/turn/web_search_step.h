#pragma once
// The web search step of the envelope chain: the official search service unless the user
// turned it off, else (or when it fails) the host's own fallback search; the sources found
// are folded into the conversation's scout digest.
#include <cstddef>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "turn/fallback_search.h"

namespace zelk::core {
class CoreService;
}
namespace zelk::agent_state {
class AgentHostState;
}

namespace zelk::turn {

inline constexpr std::string_view kPreferOfficialId = "host_services_prefer_official";

// Whether the official search is asked first: unless the stored setting is exactly "0" or
// "false" in any letter case (untrimmed); a missing or unreadable one counts as yes.
bool prefers_official_search(agent_state::AgentHostState& state);

// The result limit of an envelope's "max_results": 0 is 1, above 12 is 12, anything but a
// non-negative integer 8.
std::size_t web_search_limit(const nlohmann::json& max_results);

// The new output (a success), or a failure text the dispatcher shows after "error: ". An
// output that is not a marked web search envelope stays as it is.
std::expected<std::string, std::string> web_search_envelope_step(
    std::string_view output, const std::optional<std::string>& conversation_id,
    core::CoreService& core, agent_state::AgentHostState& state,
    const FallbackSearchOptions& options = {});

}  // namespace zelk::turn

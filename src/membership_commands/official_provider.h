#pragma once
// The official provider: the member's session token and the official chat base written into
// the entries the turns' provider resolution reads, so that a turn with provider "openai"
// and no base of its own talks to the official models with the member's token. The token is
// never written under "openai": that entry is the user's own key for other hosts.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "agent_state/state.h"
#include "membership/records.h"

namespace zelk::membership_commands {

// "not signed in" without a stored token; the store's error text when the official API key
// cannot be written. Otherwise the application result: base, scheme and role models.
std::expected<nlohmann::json, std::string> apply_official_provider(
    agent_state::AgentHostState& state);

// The stored chat route when it is not blank; else "official" when the stored OpenAI base
// names the official cloud; else "byok".
std::string current_chat_route(agent_state::AgentHostState& state);

// {plan, primary, review, scout, subagent}: the scheme's model for each role.
nlohmann::json scheme_roles_view(const membership::OfficialScheme& scheme);

}  // namespace zelk::membership_commands

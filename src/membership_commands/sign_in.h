#pragma once
// Sign-in to the maker's cloud: by password, by a pasted API key or by the token of the
// browser sign-in's callback. Each reads the member's profile with the new token, stores the
// token in the credential store (sealed, shown only masked) and applies the official
// provider. Also the browser sign-in address and the official API base of the process.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "agent_state/state.h"

namespace zelk::membership_commands {

// Identifier from email, username, login, identifier or user; password from password. Tries
// three login paths with two or four request bodies each and fails with the last error.
std::expected<nlohmann::json, std::string> login_with_password(const nlohmann::json& args,
                                                               agent_state::AgentHostState& state);

// The key from api_key, apiKey, token or key, trimmed; accepted even when the service does
// not confirm it.
std::expected<nlohmann::json, std::string> login_with_api_key(const nlohmann::json& args,
                                                              agent_state::AgentHostState& state);

// The session token under the member's two token entries; only the first write can fail.
std::expected<void, std::string> store_membership_credentials(agent_state::AgentHostState& state,
                                                              std::string_view token);

// {note, redirect, url}: the site's sign-in page that returns to `redirect` (by default the
// app's deep link). The host opens no browser and listens on no port.
nlohmann::json browser_sign_in_url(const nlohmann::json& args);

// Replaces the official API base with the normalised one, which must name the official
// cloud: every membership call sends the member's password or token there.
std::expected<nlohmann::json, std::string> set_membership_api_base(
    const nlohmann::json& args, agent_state::AgentHostState& state);

}  // namespace zelk::membership_commands

#pragma once
// The membership command handlers built so far, one group per file.
#include <nlohmann/json_fwd.hpp>

#include "agent_state/state.h"
#include "protocol/answer.h"

namespace zelk::membership_commands {

using agent_state::AgentHostState;

// route_commands.cpp
protocol::Answer logout(const nlohmann::json& args, AgentHostState& state);
protocol::Answer use_byok(const nlohmann::json& args, AgentHostState& state);
protocol::Answer set_provider_base_url(const nlohmann::json& args, AgentHostState& state);
protocol::Answer set_prefer_official_host(const nlohmann::json& args, AgentHostState& state);

// scheme_commands.cpp
protocol::Answer list_schemes(const nlohmann::json& args, AgentHostState& state);
protocol::Answer set_scheme(const nlohmann::json& args, AgentHostState& state);
protocol::Answer product_models(const nlohmann::json& args, AgentHostState& state);

// sign_in_commands.cpp
protocol::Answer login_password(const nlohmann::json& args, AgentHostState& state);
protocol::Answer login_api_key(const nlohmann::json& args, AgentHostState& state);
protocol::Answer oauth_complete(const nlohmann::json& args, AgentHostState& state);
protocol::Answer oauth_start_url(const nlohmann::json& args, AgentHostState& state);
protocol::Answer set_api_base(const nlohmann::json& args, AgentHostState& state);
protocol::Answer apply_official(const nlohmann::json& args, AgentHostState& state);

}  // namespace zelk::membership_commands

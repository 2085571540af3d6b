#pragma once
// The membership command handlers, one group per file.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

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

// status_report.cpp
nlohmann::json build_membership_status(AgentHostState& state);
// The host-services preference: absent, or anything but "0" and "false" (any case), is on.
bool prefer_official_host_services(AgentHostState& state);
protocol::Answer membership_status(const nlohmann::json& args, AgentHostState& state);

// report_commands.cpp
protocol::Answer membership_quota(const nlohmann::json& args, AgentHostState& state);
protocol::Answer membership_boost(const nlohmann::json& args, AgentHostState& state);
protocol::Answer membership_education(const nlohmann::json& args, AgentHostState& state);

// boost_commands.cpp
// POSTs `action` (with the members of `extra` when it is an object) and answers the packs.
protocol::Answer post_boost_action(std::string_view action, const nlohmann::json& extra,
                                   AgentHostState& state);
protocol::Answer boost_checkin(const nlohmann::json& args, AgentHostState& state);
protocol::Answer boost_rush_grab(const nlohmann::json& args, AgentHostState& state);
protocol::Answer boost_redeem_invite(const nlohmann::json& args, AgentHostState& state);

// settings_sync.cpp
protocol::Answer settings_sync_pull(const nlohmann::json& args, AgentHostState& state);
protocol::Answer settings_sync_push(const nlohmann::json& args, AgentHostState& state);

// session_commands.cpp
// The stored token unless it is absent or blank: the commands for which a blank token is no
// session at all.
std::optional<std::string> nonblank_membership_token(AgentHostState& state);
protocol::Answer list_sessions(const nlohmann::json& args, AgentHostState& state);
protocol::Answer revoke_session(const nlohmann::json& args, AgentHostState& state);

// family_audio.cpp
// The service's Chinese voice for a text of two or more CJK ideographs, else its English one.
std::string_view family_audio_voice(std::string_view text);
protocol::Answer family_audio_speak(const nlohmann::json& args, AgentHostState& state);
protocol::Answer family_audio_transcribe(const nlohmann::json& args, AgentHostState& state);

// joint_smoke.cpp
protocol::Answer joint_smoke(const nlohmann::json& args, AgentHostState& state);

}  // namespace zelk::membership_commands

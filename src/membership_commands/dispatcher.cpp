/*
 * Maps command names to handler functions through one constant table and runs the handler whose
 * name matches. The registration code reads the same table through a span, so adding a command
 * takes a single new entry here. An empty result means the command was declined, which is distinct
 * from a handler that ran and failed.
 */
#include "membership_commands/dispatcher.h"

#include <array>

#include "membership_commands/handlers.h"

namespace zelk::membership_commands {
namespace {

// Every name this stop owns, in one table. Names that share a handler share it whole.
constexpr std::array<MembershipCommand, 35> kCommands = {{
    {"membership_status", membership_status},
    {"membership_logout", logout},
    {"joint_debug_smoke", joint_smoke},
    {"provider_use_byok", use_byok},
    {"membership_set_api_base", set_api_base},
    {"membership_quota", membership_quota},
    {"membership_boost", membership_boost},
    {"membership_refresh", membership_status},
    {"membership_schemes", list_schemes},
    {"family_audio_speak", family_audio_speak},
    {"membership_set_scheme", set_scheme},
    {"membership_boost_rush", boost_rush_grab},
    {"provider_set_base_url", set_provider_base_url},
    {"membership_login_api_key", login_api_key},
    {"membership_login_password", login_password},
    {"membership_revoke_session", revoke_session},
    {"membership_oauth_complete", oauth_complete},
    {"membership_product_models", product_models},
    {"membership_set_prefer_official_host", set_prefer_official_host},
    {"membership_education_status", membership_education},
    {"membership_education", membership_education},
    {"membership_boost_get", membership_boost},
    {"membership_boost_checkin", boost_checkin},
    {"membership_sessions", list_sessions},
    {"membership_joint_smoke", joint_smoke},
    {"membership_boost_rush_grab", boost_rush_grab},
    {"membership_oauth_start_url", oauth_start_url},
    {"membership_settings_sync_pull", settings_sync_pull},
    {"membership_settings_sync_push", settings_sync_push},
    {"membership_boost_redeem_invite", boost_redeem_invite},
    {"membership_cloud_settings_pull", settings_sync_pull},
    {"membership_cloud_settings_push", settings_sync_push},
    {"membership_apply_official_provider", apply_official},
    {"membership_clear_official_chat_routing", use_byok},
    {"family_audio_transcribe", family_audio_transcribe},
}};

}  // namespace

// The span views a table with static storage, so it stays valid for the whole run of the program.
std::span<const MembershipCommand> membership_commands() {
  return kCommands;
}

std::optional<protocol::Answer> dispatch_membership_command(std::string_view cmd,
                                                            const nlohmann::json& args,
                                                            agent_state::AgentHostState& state) {
  for (const auto& command : kCommands) {
    // A linear scan in which the first equal name wins; a second entry with the same name would
    // not be reached. Aliases are separate entries: "membership_refresh" runs the same function as
    // "membership_status".
    if (command.name != cmd) continue;
    // An entry with a null handler is declined just like an unknown name, and the check also keeps
    // the call below from going through a null pointer.
    if (!command.handler) return std::nullopt;
    // A handler's error is still an answer: when "membership_boost_redeem_invite" finds no code,
    // the caller gets a filled optional holding "code required", not nullopt.
    return command.handler(args, state);
  }
  return std::nullopt;
}

}  // namespace zelk::membership_commands

#pragma once
// The membership module stop: the 35 membership command names, several sharing one handler.
// A name that is not ours is declined, so the command moves on along the chain. Handlers
// reach the credential store and the membership state through the agent host state.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string_view>

#include "agent_state/state.h"
#include "protocol/answer.h"

namespace zelk::membership_commands {

using MembershipHandler = protocol::Answer (*)(const nlohmann::json& args,
                                               agent_state::AgentHostState& state);

struct MembershipCommand {
  std::string_view name;
  MembershipHandler handler;
};

std::span<const MembershipCommand> membership_commands();

// nullopt for a name that is not exactly one of ours (case-sensitive, nothing trimmed); the
// arguments are not read then. Arguments that are no
// object (null, an array) read as an object without keys.
std::optional<protocol::Answer> dispatch_membership_command(std::string_view cmd,
                                                            const nlohmann::json& args,
                                                            agent_state::AgentHostState& state);

}  // namespace zelk::membership_commands

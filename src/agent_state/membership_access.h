#pragma once
// The two membership reads that need the credential store: the member's session token and
// the selected official scheme. Each holds the credential lock for its store read only.
#include <optional>
#include <string>

#include "agent_state/state.h"

namespace zelk::agent_state {

// The stored session token as it is (it may be blank); none when absent or unreadable.
std::optional<std::string> membership_token(AgentHostState& state);

// The in-memory selection trimmed when it is not blank, else the stored selection trimmed
// when it is not blank, else "cloud_auto".
std::string selected_scheme_id(AgentHostState& state);

}  // namespace zelk::agent_state

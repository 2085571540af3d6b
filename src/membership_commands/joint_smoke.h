#pragma once
// The joint smoke check: the official routing, the tool catalogue, the silent reviewer and
// the official search routing evaluated on fixed inputs, with the sign-in state. No network.
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "agent_state/state.h"

namespace zelk::membership_commands {

// Whether the catalogue holds a tool of that wire name (a seam for the check's own test).
using CatalogueLookup = std::function<bool(std::string_view wire_name)>;

nlohmann::json run_joint_smoke(agent_state::AgentHostState& state, const CatalogueLookup& has_tool);
nlohmann::json run_joint_smoke(agent_state::AgentHostState& state);

}  // namespace zelk::membership_commands

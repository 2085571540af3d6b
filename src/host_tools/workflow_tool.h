#pragma once
// zelk_run_workflow: an agent lists, starts, chains, retries and exports orchestration runs
// on the same store as the front end's commands. It never runs jobs: waves are the front
// end's to run.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "host_tools/reply.h"

namespace zelk::agent_state {
class AgentHostState;
}

namespace zelk::host_tools {

// `root` is the checked workspace folder of the call (never the model's raw argument);
// without one, new runs work in ".". Expected failures answer `ok` false with an error code;
// a target past 4096 bytes and a save that fails (which keeps nothing) fail with their text.
HostToolReply run_workflow(agent_state::AgentHostState& state, const nlohmann::json& args,
                           const std::optional<std::string>& root);

}  // namespace zelk::host_tools

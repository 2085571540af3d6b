#pragma once
// What an agent can learn of its working conditions: the workspace context text
// (zelk_context_get) and the read-only snapshot of zelk_inspect.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "conversation/session_memory.h"
#include "runtime/cancellation.h"

namespace zelk::core {
class CoreService;
}
namespace zelk::agent_state {
class AgentHostState;
}

namespace zelk::host_tools {

// The context text of `root`; without one, of the active workspace's project folder, else
// of ".".
// `cancel` ends its git runs.
std::string context_get(core::CoreService& core, const nlohmann::json& args,
                        const std::optional<std::string>& root,
                        const runtime::CancellationToken* cancel = nullptr);

// The compact JSON snapshot; never fails.
std::string build_context_snapshot(core::CoreService& core, agent_state::AgentHostState& state,
                                   const nlohmann::json& args,
                                   const runtime::CancellationToken* cancel = nullptr);

nlohmann::json plan_step_rows(const std::vector<conversation::PlanStep>& steps);

// Trimmed standard output of one git read in `dir`; none when the workspace roots do not
// hold `dir`, or git cannot start or exits non-zero.
std::optional<std::string> run_git_trimmed(core::CoreService& core, const std::string& dir,
                                           const std::vector<std::string>& args,
                                           const runtime::CancellationToken* cancel = nullptr);

}  // namespace zelk::host_tools

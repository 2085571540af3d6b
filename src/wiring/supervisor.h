#pragma once
// The supervisor dock's reports. The dock has no agents of its own on this host: it bridges
// to agent chat and to the local autonomy pipeline, and says so.
#include <nlohmann/json_fwd.hpp>

#include "wiring/autonomy.h"

namespace zelk::core {
class CoreService;
}

namespace zelk::wiring {

// Readiness: whether a provider key is in the environment, whether a workspace is active,
// whether the pipeline runs.
nlohmann::json supervisor_status(core::CoreService& core, AutonomyPipeline& pipeline);
// The three fixed role tags.
nlohmann::json list_supervisor_agents();
// A short summary of the active workspace and the user's input and panel summaries.
nlohmann::json analyze_supervisor_context(core::CoreService& core, const nlohmann::json& args);

}  // namespace zelk::wiring

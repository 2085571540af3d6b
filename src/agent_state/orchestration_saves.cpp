#include "agent_state/orchestration_saves.h"

#include <spdlog/spdlog.h>

#include "runtime/logging.h"

namespace zelk::agent_state {

std::expected<void, std::string> save_orchestration_runs_locked(AgentHostState& state) {
  auto saved = [&] {
    auto store = state.orchestration_runs.lock();
    return orchestration::save_orchestration_runs(*store, state.orchestration_dir);
  }();
  if (!saved) {
    runtime::logger("zelk_host::orchestration")
        ->warn("orchestration runs not saved: {}", saved.error());
  }
  return saved;
}

}  // namespace zelk::agent_state

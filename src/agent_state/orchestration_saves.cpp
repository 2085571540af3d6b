/*
 * Applies a change to the orchestration runs as a transaction: copy, change, save, and restore the
 * copy when either step fails.
 */
#include "agent_state/orchestration_saves.h"

#include <spdlog/spdlog.h>

#include "runtime/logging.h"

namespace zelk::agent_state {

protocol::Result<void> change_orchestration_runs(AgentHostState& state, const RunsChange& change) {
  auto store = state.orchestration_runs.lock();
  // A full copy, since `change` may have altered part of the store before it answers an error.
  orchestration::OrchestrationRunStore before = *store;
  auto changed = change(*store);
  if (!changed) {
    *store = std::move(before);
    return std::unexpected(std::move(changed.error()));
  }
  if (!*changed) return {};
  auto saved = orchestration::save_orchestration_runs(*store, state.orchestration_dir);
  if (saved) return {};
  *store = std::move(before);
  runtime::logger("zelk_host::orchestration")
      ->warn("orchestration runs not saved: {}", saved.error());
  return std::unexpected(protocol::Error(std::move(saved.error())));
}

}  // namespace zelk::agent_state

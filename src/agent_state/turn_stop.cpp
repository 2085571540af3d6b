#include "agent_state/turn_stop.h"

#include <vector>

namespace zelk::agent_state {

void stop_all_turns(AgentHostState& state) {
  std::vector<runtime::CancellationToken> running;
  {
    // Under the table's lock, so a turn registering now either is in the table or sees
    // the host stopping.
    auto table = state.cancel_handles.lock();
    state.host_stop.cancel();
    for (const auto& [id, token] : *table) running.push_back(token);
  }
  // Cancelling runs the tokens' callbacks (killing child groups): never under the lock.
  for (const auto& token : running) token.cancel();
}

}  // namespace zelk::agent_state

#include "agent_state/turn_stop.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "runtime/request_arrival.h"

namespace zelk::agent_state {
namespace {

// Called with cancel_handles held.
void remember_cancel(AgentHostState& state, std::string_view conversation_id,
                     std::uint64_t arrival) {
  auto early = state.early_cancels.lock();
  auto [it, added] = early->try_emplace(std::string(conversation_id), arrival);
  it->second = std::max(it->second, arrival);
  if (added && early->size() > kKeptEarlyCancels) {
    early->erase(std::min_element(early->begin(), early->end(), [](const auto& a, const auto& b) {
      return a.second < b.second;
    }));
  }
}

}  // namespace

void cancel_conversation_turn(AgentHostState& state, std::string_view conversation_id,
                              std::uint64_t arrival) {
  std::optional<runtime::CancellationToken> handle;
  {
    auto table = state.cancel_handles.lock();
    if (auto it = table->find(conversation_id); it != table->end()) {
      handle = std::move(it->second);
      table->erase(it);
    }
    if (arrival != 0) remember_cancel(state, conversation_id, arrival);
  }
  // Cancelling runs the token's callbacks (killing child groups): never under the lock.
  if (handle) handle->cancel();
}

bool turn_was_cancelled_before_it_began(AgentHostState& state, std::string_view conversation_id,
                                        std::uint64_t arrival) {
  auto early = state.early_cancels.lock();
  auto it = early->find(conversation_id);
  return it != early->end() && runtime::read_before(arrival, it->second);
}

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

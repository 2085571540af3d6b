#pragma once
// The end of turns: one conversation's when the user cancels it, every turn's when the host
// stops.
#include <cstdint>
#include <string_view>

#include "agent_state/state.h"

namespace zelk::agent_state {

// Cancels the turn running for `conversation_id`, and remembers the cancel's request
// `arrival` (when it has one): a turn that an earlier request asked for and that has not
// registered yet then starts cancelled (see turn_was_cancelled_before_it_began).
void cancel_conversation_turn(AgentHostState& state, std::string_view conversation_id,
                              std::uint64_t arrival);

// Whether a turn of `conversation_id` asked for by request `arrival` (0: by none) was
// cancelled before it registered. Called with cancel_handles held.
bool turn_was_cancelled_before_it_began(AgentHostState& state, std::string_view conversation_id,
                                        std::uint64_t arrival);

// Cancels every running turn and continuation, and every one that registers from now on:
// their model requests end and their tool calls end with their child programs' process
// groups. Tool calls run outside a turn end through `host_stop`.
void stop_all_turns(AgentHostState& state);

}  // namespace zelk::agent_state

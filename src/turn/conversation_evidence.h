#pragma once
// What the agent of a conversation has done so far, read from the tool runner: the evidence
// the plan gate and the envelope routes weigh a claim of completion against.
#include <string_view>

#include "agent_state/state.h"
#include "conversation/turn_evidence.h"

namespace zelk::turn {

// Counts the newest 80 calls of the conversation.
conversation::EvidenceFlags conversation_evidence_flags(agent_state::AgentHostState& state,
                                                        std::string_view conversation_id);

}  // namespace zelk::turn

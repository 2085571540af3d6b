#include "turn/conversation_evidence.h"

#include "turn/evidence.h"

namespace zelk::turn {
namespace {

// Older calls say little about the work in hand and would only slow the count.
constexpr std::size_t kEvidenceWindow = 80;

}  // namespace

conversation::EvidenceFlags conversation_evidence_flags(agent_state::AgentHostState& state,
                                                        std::string_view conversation_id) {
  return classify_tool_evidence(collect_tool_event_pairs(
      state.tool_runner->list_conversation_invocations(conversation_id, kEvidenceWindow)));
}

}  // namespace zelk::turn

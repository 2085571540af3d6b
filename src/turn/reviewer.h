#pragma once
// The three points at which a turn reviews its own work: before a destructive call, after a
// batch of tool results, and when it ends claiming completion. Each records what it decided
// in the turn's review state and tells the front end ("agent-reviewer-seam"); no failure of
// a review reaches the turn.
#include <string_view>
#include <vector>

#include "conversation/turn_evidence.h"
#include "provider/request.h"
#include "runtime/cancellation.h"
#include "turn/review_state.h"
#include "turn/turn_run.h"

namespace zelk::turn {

// Rules only, no model: a destructive call gets a recompute note before it is prepared.
// `arguments` are the call's text as the runner will see it.
void run_pre_execution_gate(TurnEngineContext& ctx, const TurnSettings& turn, ReviewState& state,
                            std::string_view name, std::string_view arguments,
                            std::vector<provider::ChatRequestMessage>& messages);

// After a batch that gave tool results with nothing left pending. Asks the reviewer model
// when a review is due and waits for it; what it sends back goes into `messages`.
void run_post_batch_review(TurnEngineContext& ctx, const TurnSettings& turn, ReviewState& state,
                           const ReviewBatch& batch, std::string_view exec_model,
                           const runtime::CancellationToken& token,
                           std::vector<provider::ChatRequestMessage>& messages);

// At the end of a turn that claims completion after changing files: leaves the checklist in
// the conversation (not saved here). Nothing goes back to the model.
void run_claim_complete_point(TurnEngineContext& ctx, const TurnSettings& turn, ReviewState& state,
                              const conversation::EvidenceFlags& evidence);

}  // namespace zelk::turn

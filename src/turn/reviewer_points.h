#pragma once
// Where a turn hands its work to the silent reviewer: before a destructive call, after a
// batch that ran tools with nothing left waiting, and at the end of a turn that claims it is
// done after changing files. The reviewer reads and updates the state the turn keeps for it
// and may add notes to the request messages of the next round.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/turn_evidence.h"
#include "provider/request.h"
#include "runtime/cancellation.h"

namespace zelk::turn {

struct TurnEngineContext;
struct TurnSettings;

// What the turn keeps for the reviewer from its start to its result.
struct ReviewerState {
  std::uint32_t mutation_count = 0;  // saturating
  std::vector<std::string> mutated_paths;
  bool prior_read = false;  // a read-like tool succeeded
  std::uint32_t reviews_run = 0;
  std::uint32_t second_passes = 0;
  bool first_mutation_review_done = false;
  bool recompute_pending = false;
  // A recompute note reached the model during the turn.
  bool recompute_fed_back = false;
  // One record per review, in order.
  std::vector<nlohmann::json> seams;
};

// The calls of one batch that gave a tool result.
struct ReviewedBatch {
  std::vector<std::string> names;
  std::vector<std::string> arguments;
  std::vector<std::string> outputs;
  bool verify_failed = false;
};

// What a review in the middle of a turn may read and change.
struct ReviewContext {
  TurnEngineContext& ctx;
  const TurnSettings& turn;
  const std::string& exec_model;
  const runtime::CancellationToken& token;
  std::vector<provider::ChatRequestMessage>& request_messages;
  ReviewerState& reviewer;
};

// Before a call whose name and arguments look destructive is prepared.
void review_before_destructive_call(ReviewContext& review, std::string_view tool_name,
                                    std::string_view arguments);

// After a batch in which at least one call gave a result and nothing waits; the turn waits
// for it before the next round.
void review_after_batch(ReviewContext& review, const ReviewedBatch& batch);

// At the end of a turn that claims completion after changing files.
void review_claim_complete(TurnEngineContext& ctx, const TurnSettings& turn,
                           ReviewerState& reviewer, const conversation::EvidenceFlags& evidence);

}  // namespace zelk::turn

// The review points do nothing until the reviewer is built; the turn already calls them
// where they belong.
#include "turn/reviewer_points.h"

namespace zelk::turn {

void review_before_destructive_call(ReviewContext&, std::string_view, std::string_view) {}

void review_after_batch(ReviewContext&, const ReviewedBatch&) {}

void review_claim_complete(TurnEngineContext&, const TurnSettings&, ReviewerState&,
                           const conversation::EvidenceFlags&) {}

}  // namespace zelk::turn

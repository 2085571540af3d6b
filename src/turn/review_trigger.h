#pragma once
// Whether a review is due and what fixed rules find in a tool batch. Pure functions.
#include <string>
#include <vector>

#include "turn/review_types.h"

namespace zelk::turn {

// Mutated paths that make a batch a multi-file one.
inline constexpr std::size_t kMultiFileThreshold = 3;

// The first rule that matches decides; a trigger that does not fire ends the review point.
ReviewTrigger decide_review_trigger(const ReviewSignals& signals);

// The L0 findings of a batch, call by call. Missing arguments or outputs count as empty.
std::vector<std::string> collect_rule_findings(const std::vector<std::string>& names,
                                               const std::vector<std::string>& arguments,
                                               const std::vector<std::string>& outputs,
                                               bool prior_read);

}  // namespace zelk::turn

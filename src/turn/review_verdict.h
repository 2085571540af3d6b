#pragma once
// Keep or recompute: from fixed rules, from a reviewer model's reply, or both.
#include <string>
#include <string_view>
#include <vector>

#include "turn/review_types.h"

namespace zelk::turn {

inline constexpr std::size_t kMaxVerdictNotes = 5;

ReviewVerdict rules_only_verdict(const std::vector<std::string>& findings, ReviewKind kind,
                                 ReviewLevel level);

// Reads "DISPOSITION: keep|recompute" and the bullet lines of a reviewer's reply.
ReviewVerdict parse_review_disposition(std::string_view reply, ReviewKind kind, ReviewLevel level);

// The rule findings go before the reviewer's own notes, and a serious one overrules a keep.
ReviewVerdict merge_rule_findings(ReviewVerdict verdict, const std::vector<std::string>& findings);

}  // namespace zelk::turn

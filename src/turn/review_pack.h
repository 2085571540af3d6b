#pragma once
// The texts of the silent reviewer: the pack a reviewer model reads, the note that sends the
// working model back to its work, and the checklist left before a claim of completion.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "turn/review_types.h"

namespace zelk::turn {

// Longest pack of a level in bytes; none for the rules-only level.
std::optional<std::size_t> review_pack_cap(ReviewLevel level);

ReviewPack build_review_pack(const ReviewTrigger& trigger, std::string_view user_text,
                             const std::vector<std::string>& paths,
                             const std::vector<std::string>& tool_summaries,
                             const std::optional<std::string>& verify_failure,
                             const std::vector<std::string>& findings);

std::string build_mid_cycle_review_note(const ReviewVerdict& verdict);

std::string build_claim_complete_checklist(const std::vector<std::string>& paths,
                                           bool verify_evidence,
                                           const std::vector<std::string>& findings);

}  // namespace zelk::turn

#pragma once
// The vocabulary of the silent reviewer: why a review runs, how deep it goes, what the
// reviewer model reads and what it decided.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::turn {

enum class ReviewKind {
  firstMutationBatch,
  recomputeSecondPass,
  sparseRiskGate,
  multiFileBatch,
  verifyFailBeforeRewrite,
  userNamedReview,
  claimCompleteChecklist,
  suppressedLow,
};

enum class ReviewLevel { l0Rules, l1ShortCross, l2DeepCross, l3FullPlusJudge };

enum class ReviewGrade { xhigh, high, low };

std::string_view review_kind_name(ReviewKind kind);
std::string_view review_level_name(ReviewLevel level);
std::string_view review_grade_name(ReviewGrade grade);

// What the turn knows when it asks whether a review is due.
struct ReviewSignals {
  std::string user_text;
  // The batch's calls; empty outside a batch. Outputs may be shorter than the names.
  std::vector<std::string> tool_names;
  std::vector<std::string> tool_arguments;
  std::vector<std::string> tool_outputs;
  std::vector<std::string> mutated_paths;
  std::uint32_t mutation_count = 0;
  std::uint32_t reviews_run = 0;
  std::uint32_t second_passes = 0;
  bool first_mutation_review_done = false;
  bool recompute_pending = false;
  bool verify_failed = false;
  bool claim_context = false;
  bool high_risk_pending = false;
};

struct ReviewTrigger {
  std::string reason;
  bool fires = false;
  ReviewGrade grade = ReviewGrade::low;
  ReviewLevel level = ReviewLevel::l0Rules;
  ReviewKind kind = ReviewKind::suppressedLow;
};

// The text a reviewer model reads, with every rule finding that went into it.
struct ReviewPack {
  std::string text;
  std::vector<std::string> findings;
  ReviewLevel level = ReviewLevel::l0Rules;
  ReviewKind kind = ReviewKind::suppressedLow;
};

struct ReviewVerdict {
  std::vector<std::string> notes;  // at most 5
  bool recompute = false;
  bool rules_only = false;
  ReviewLevel level = ReviewLevel::l0Rules;
  ReviewKind kind = ReviewKind::suppressedLow;
};

}  // namespace zelk::turn

/*
 * Gives the review enums the fixed spellings that the seam JSON carries; the kind's name also
 * heads the note sent to the working model. The switches have no default, so a compiler that warns
 * about unhandled values can point at a new enumerator.
 */
#include "turn/review_types.h"

namespace zelk::turn {

std::string_view review_kind_name(ReviewKind kind) {
  switch (kind) {
    case ReviewKind::firstMutationBatch:
      return "firstMutationBatch";
    case ReviewKind::recomputeSecondPass:
      return "recomputeSecondPass";
    case ReviewKind::sparseRiskGate:
      return "sparseRiskGate";
    case ReviewKind::multiFileBatch:
      return "multiFileBatch";
    case ReviewKind::verifyFailBeforeRewrite:
      return "verifyFailBeforeRewrite";
    case ReviewKind::userNamedReview:
      return "userNamedReview";
    case ReviewKind::claimCompleteChecklist:
      return "claimCompleteChecklist";
    case ReviewKind::suppressedLow:
      // Breaks out to the shared return, so a value outside the enum also reads as the suppressed
      // kind.
      break;
  }
  return "suppressedLow";
}

std::string_view review_level_name(ReviewLevel level) {
  switch (level) {
    case ReviewLevel::l1ShortCross:
      return "l1ShortCross";
    case ReviewLevel::l2DeepCross:
      return "l2DeepCross";
    case ReviewLevel::l3FullPlusJudge:
      return "l3FullPlusJudge";
    case ReviewLevel::l0Rules:
      break;
  }
  return "l0Rules";
}

std::string_view review_grade_name(ReviewGrade grade) {
  switch (grade) {
    case ReviewGrade::xhigh:
      return "xhigh";
    case ReviewGrade::high:
      return "high";
    case ReviewGrade::low:
      break;
  }
  return "low";
}

}  // namespace zelk::turn

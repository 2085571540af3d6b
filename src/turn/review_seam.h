#pragma once
// The record of one silent review, as the front end and the turn's result see it.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "turn/review_types.h"

namespace zelk::turn {

struct ReviewSeamRecord {
  ReviewKind seam = ReviewKind::suppressedLow;
  ReviewGrade grade = ReviewGrade::low;
  ReviewLevel level = ReviewLevel::l0Rules;
  bool recompute = false;
  bool rules_only = true;
  std::vector<std::string> notes;
  std::optional<std::size_t> pack_chars;  // the gate's only
  std::optional<std::string> reason;      // after a batch and at the claim point
  std::optional<std::string> sidechain;   // after a batch only
};

// The record's JSON object, keys sorted; absent parts are left out.
nlohmann::json review_seam_to_json(const ReviewSeamRecord& record);

}  // namespace zelk::turn

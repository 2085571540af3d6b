#pragma once
// What a turn keeps for its silent reviewer: what its tool results changed, the review
// counters, and the record of every review that ran.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "turn/review_types.h"

namespace zelk::turn {

// One review as the front end and the turn's result see it.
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

struct ReviewState {
  std::uint32_t mutation_count = 0;  // saturating
  std::vector<std::string> mutated_paths;
  // A read-like tool succeeded this turn.
  bool prior_read = false;
  std::uint32_t reviews_run = 0;
  std::uint32_t second_passes = 0;
  bool first_mutation_review_done = false;
  bool recompute_pending = false;
  // A recompute note went back to the model during the turn.
  bool recompute_fed_back = false;
  std::vector<ReviewSeamRecord> seams;
};

// The calls of one batch that gave a tool result, in order.
struct ReviewBatch {
  std::vector<std::string> names;
  std::vector<std::string> arguments;
  std::vector<std::string> outputs;
  bool verify_failed = false;
};

// Notes one tool result of the batch: the batch lists, the read and mutation tracking of the
// turn, and a failed verify run.
void track_tool_result(ReviewState& state, ReviewBatch& batch, std::string_view name,
                       std::string_view arguments, std::string_view output, bool success);

// The turn's seam records as a JSON array.
nlohmann::json review_seams_json(const ReviewState& state);

}  // namespace zelk::turn

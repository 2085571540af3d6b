/*
 * Collects, call by call, what a turn's tools read and changed, and turns the stored review
 * records into JSON. Each tracked result goes two ways: its texts into the batch lists, and its
 * effect into turn-wide state (the read flag, mutation count and path list), which the review
 * rules read later. A failed test run marks the batch only.
 */
#include "turn/review_state.h"

#include <algorithm>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "text/ascii.h"
#include "turn/heuristics.h"

namespace zelk::turn {
namespace {

constexpr std::array<std::string_view, 6> kReadLikeNames = {
    "read_file", "list_files", "search_files", "git_status", "git_diff", "context_get"};

// Matches by substring after lower-casing, so a prefixed name such as "fs_Read_File" counts as a
// read too.
bool read_like(std::string_view name) {
  const std::string lower = text::ascii_lower(name);
  return std::ranges::any_of(
      kReadLikeNames, [&](std::string_view part) { return lower.find(part) != std::string::npos; });
}

}  // namespace

nlohmann::json review_seam_to_json(const ReviewSeamRecord& record) {
  nlohmann::json out = {{"seam", review_kind_name(record.seam)},
                        {"grade", review_grade_name(record.grade)},
                        {"level", review_level_name(record.level)},
                        {"disposition", record.recompute ? "recompute" : "keep"},
                        {"rules_only", record.rules_only},
                        {"notes", record.notes}};
  if (record.pack_chars) out["pack_chars"] = *record.pack_chars;
  if (record.reason) out["reason"] = *record.reason;
  if (record.sidechain) out["sidechain"] = *record.sidechain;
  return out;
}

void track_tool_result(ReviewState& state, ReviewBatch& batch, std::string_view name,
                       std::string_view arguments, std::string_view output, bool success) {
  batch.names.emplace_back(name);
  batch.arguments.emplace_back(arguments);
  batch.outputs.emplace_back(output);
  if (success && read_like(name)) state.prior_read = true;
  if (success && is_mutating_tool_name(name)) {
    // Stops at the maximum: a wrap to 0 would look like a turn that changed nothing.
    if (state.mutation_count < std::numeric_limits<std::uint32_t>::max()) ++state.mutation_count;
    // Paths are compared by exact text, so "A.cpp" and "a.cpp" both stay, each at its first place.
    if (auto path = tool_target_path(arguments);
        path && std::ranges::find(state.mutated_paths, *path) == state.mutated_paths.end()) {
      state.mutated_paths.push_back(std::move(*path));
    }
  }
  if (is_failed_test_run(output, name)) batch.verify_failed = true;
}

nlohmann::json review_seams_json(const ReviewState& state) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& record : state.seams) out.push_back(review_seam_to_json(record));
  return out;
}

}  // namespace zelk::turn

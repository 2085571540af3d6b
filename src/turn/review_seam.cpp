/*
 * Turns a review record into a JSON object, with the enums written by name and the recompute flag
 * as a disposition word.
 */
#include "turn/review_seam.h"

#include <nlohmann/json.hpp>

namespace zelk::turn {

nlohmann::json review_seam_to_json(const ReviewSeamRecord& record) {
  nlohmann::json out = {{"seam", review_kind_name(record.seam)},
                        {"grade", review_grade_name(record.grade)},
                        {"level", review_level_name(record.level)},
                        {"disposition", record.recompute ? "recompute" : "keep"},
                        {"rules_only", record.rules_only},
                        {"notes", record.notes}};
  // An unset optional adds no key, so a reader has to test for the key's presence and not for
  // null.
  if (record.pack_chars) out["pack_chars"] = *record.pack_chars;
  if (record.reason) out["reason"] = *record.reason;
  if (record.sidechain) out["sidechain"] = *record.sidechain;
  return out;
}

}  // namespace zelk::turn

#pragma once
// Evidence counters as callers hand them in request arguments, and the test of whether they
// show the work was checked.
#include <nlohmann/json_fwd.hpp>

#include "conversation/turn_evidence.h"

namespace zelk::conversation {

// A test run, a browser snapshot, or git inspection of files that were changed.
bool has_verify_evidence(const EvidenceFlags& flags);

// The `evidence` member when it reads whole (an object with all eight counters, or an array
// of exactly eight, each an integer in 0..2^32-1); else each counter from the top level,
// where a non-negative integer counts (capped at 2^32-1) and anything else gives 0.
EvidenceFlags read_evidence_flags(const nlohmann::json& args);

}  // namespace zelk::conversation

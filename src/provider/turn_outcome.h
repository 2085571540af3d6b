#pragma once
// The outcome of a finished turn: how it ended, with its title and summary texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "conversation/turn_evidence.h"

namespace zelk::provider {

// The turn's status is the stop reason of its report.
using TurnStatus = conversation::StopReason;
using conversation::TurnOutcome;

// "Completed", "Timed out", "Budget exhausted", ...: the name in the title.
std::string_view turn_status_name(TurnStatus status);

// Fills the title ("Turn · " and the status name) and the summary; the rest is stored as given.
TurnOutcome describe_turn_status(TurnStatus stop_reason, std::string request_id,
                                 std::string conversation_id, std::uint32_t tool_count,
                                 std::optional<std::string> error);

// Cancelled before timed out before the error; a blank error text still completes the turn
// (and is kept).
TurnOutcome build_turn_outcome(bool cancelled, bool timed_out, std::optional<std::string> error,
                               std::uint32_t tool_count, std::string request_id,
                               std::string conversation_id);

// A completed turn whose draft is to be recomputed, or whose verdict is "review_required",
// "failed_verify" or "unverified", becomes Blocked; every other outcome is returned as is.
TurnOutcome block_outcome_on_disposition(TurnOutcome outcome,
                                         const std::optional<std::string>& disposition,
                                         const std::optional<std::string>& verdict);

}  // namespace zelk::provider

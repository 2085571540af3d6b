/*
 * Turns the way a turn ended into a record with a title and a summary text. Flags and an error
 * text are first reduced to one status, from which the title and summary are then derived. A later
 * step may turn a completed record into a blocked one, rewriting its status, title and summary
 * together so that they keep agreeing. The functions share no mutable state.
 */
#include "provider/turn_outcome.h"

#include <array>

#include "text/utf8.h"

namespace zelk::provider {

namespace {

constexpr std::string_view kTitlePrefix = "Turn \u00b7 ";

std::string title_of(TurnStatus status) {
  return std::string(kTitlePrefix) + std::string(turn_status_name(status));
}

std::string summary_of(TurnStatus status, std::uint32_t tool_count,
                       const std::optional<std::string>& error) {
  switch (status) {
    case TurnStatus::Completed:
      // With a `tool_count` of 3 this reads "Completed with 3 tool call(s)".
      return tool_count == 0 ? "Completed"
                             : "Completed with " + std::to_string(tool_count) + " tool call(s)";
    case TurnStatus::Failed:
      // An error that is present is returned word for word, even when blank; the fixed text stands
      // in only for a missing one.
      return error ? *error : "Turn failed";
    case TurnStatus::Cancelled:
      return "Cancelled by user or host";
    case TurnStatus::TimedOut:
      return "Timed out waiting for model/tools";
    case TurnStatus::Blocked:
      return "Blocked on approval or policy";
    case TurnStatus::Budget:
      return "Budget exhausted";
    case TurnStatus::Interrupted:
      return "Interrupted";
    case TurnStatus::Manual:
      return "Stopped manually";
    case TurnStatus::Unknown:
      break;
  }
  return "Unknown stop reason";
}

}  // namespace

std::string_view turn_status_name(TurnStatus status) {
  // Indexed by the status's numeric value, so the order here must follow the enum's; `at` throws
  // std::out_of_range for a value past the ninth name.
  static constexpr std::array<std::string_view, 9> kNames = {
      "Completed",        "Failed",      "Cancelled",        "Timed out", "Blocked",
      "Budget exhausted", "Interrupted", "Stopped manually", "Unknown"};
  return kNames.at(static_cast<std::size_t>(status));
}

TurnOutcome describe_turn_status(TurnStatus stop_reason, std::string request_id,
                                 std::string conversation_id, std::uint32_t tool_count,
                                 std::optional<std::string> error) {
  TurnOutcome out;
  out.stop_reason = stop_reason;
  out.title = title_of(stop_reason);
  // Reads `error`, so it must run before the move into `out.error` below.
  out.summary = summary_of(stop_reason, tool_count, error);
  out.request_id = std::move(request_id);
  out.conversation_id = std::move(conversation_id);
  out.tool_count = tool_count;
  out.error = std::move(error);
  return out;
}

TurnOutcome build_turn_outcome(bool cancelled, bool timed_out, std::optional<std::string> error,
                               std::uint32_t tool_count, std::string request_id,
                               std::string conversation_id) {
  TurnStatus status = TurnStatus::Completed;
  if (cancelled) {
    status = TurnStatus::Cancelled;
  } else if (timed_out) {
    status = TurnStatus::TimedOut;
  } else if (error && !text::trim_whitespace(*error).empty()) {
    status = TurnStatus::Failed;
  }
  return describe_turn_status(status, std::move(request_id), std::move(conversation_id), tool_count,
                              std::move(error));
}

TurnOutcome block_outcome_on_disposition(TurnOutcome outcome,
                                         const std::optional<std::string>& disposition,
                                         const std::optional<std::string>& verdict) {
  // A missing optional equals no string, so with neither value given the outcome passes through
  // unchanged.
  bool blocked = disposition == "recompute" || verdict == "review_required" ||
                 verdict == "failed_verify" || verdict == "unverified";
  if (!blocked || outcome.stop_reason != TurnStatus::Completed) return outcome;
  // The verdict names the reason even when only the disposition caused the block.
  std::string reason = verdict ? *verdict : disposition.value_or("recompute");
  outcome.stop_reason = TurnStatus::Blocked;
  outcome.title = title_of(TurnStatus::Blocked);
  // Replaces the general text `summary_of` gives for Blocked; the ids, tool count and error stay
  // as they were.
  outcome.summary = "Blocked by extremity honesty (" + reason + ")";
  return outcome;
}

}  // namespace zelk::provider

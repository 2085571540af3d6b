/*
 * Checks how the end of a turn is put into a status, a title, a summary and JSON.
 * describe_turn_status words a status it is given, build_turn_outcome first picks the status from
 * two flags and an error, and block_outcome_on_disposition can then turn a completed outcome into
 * a blocked one. The tables hold the exact wording, so a changed text has to be changed here as
 * well. Whole outcomes are compared through their JSON form.
 */
#include "provider/turn_outcome.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zelk::provider {
namespace {

using nlohmann::json;

TEST(TurnOutcome, EveryStatusHasItsTitleSummaryAndJsonName) {
  struct Case {
    TurnStatus status;
    const char* title;
    const char* summary;
    const char* json_name;
  };
  // Every row is described with two tool calls and the error "boom", which shows who uses them:
  // Completed puts the count in its summary and Failed takes the error as its summary. The JSON
  // carries both for every status. A new status needs a row here, as nothing checks that the table
  // is complete.
  const Case cases[] = {
      {TurnStatus::Completed, "Turn · Completed", "Completed with 2 tool call(s)", "completed"},
      {TurnStatus::Failed, "Turn · Failed", "boom", "failed"},
      {TurnStatus::Cancelled, "Turn · Cancelled", "Cancelled by user or host", "cancelled"},
      {TurnStatus::TimedOut, "Turn · Timed out", "Timed out waiting for model/tools", "timed_out"},
      {TurnStatus::Blocked, "Turn · Blocked", "Blocked on approval or policy", "blocked"},
      {TurnStatus::Budget, "Turn · Budget exhausted", "Budget exhausted", "budget"},
      {TurnStatus::Interrupted, "Turn · Interrupted", "Interrupted", "interrupted"},
      {TurnStatus::Manual, "Turn · Stopped manually", "Stopped manually", "manual"},
      {TurnStatus::Unknown, "Turn · Unknown", "Unknown stop reason", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto o = describe_turn_status(c.status, "r1", "c1", 2, "boom");
    EXPECT_EQ(o.title, c.title);
    EXPECT_EQ(o.summary, c.summary);
    auto value = conversation::turn_outcome_to_json(o);
    EXPECT_EQ(value, json({{"stop_reason", c.json_name},
                           {"title", c.title},
                           {"summary", c.summary},
                           {"request_id", "r1"},
                           {"conversation_id", "c1"},
                           {"tool_count", 2},
                           {"error", "boom"}}));
  }
  // Without an error text a failed turn falls back to a fixed summary instead of an empty one.
  EXPECT_EQ(describe_turn_status(TurnStatus::Failed, "r", "c", 0, std::nullopt).summary,
            "Turn failed");
}

TEST(TurnOutcome, BuildPicksTheStatusFromFlagsAndError) {
  struct Case {
    bool cancelled;
    bool timed_out;
    std::optional<std::string> error;
    std::uint32_t tools;
    TurnStatus status;
    const char* summary;
  };
  // The order of the tests matters: the first row sets both flags and an error, and cancelled
  // wins, then timed out, then the error. An error of nothing but blanks, " \t\n", does not fail
  // the turn. With no tool calls the summary is plain "Completed", without a count.
  const Case cases[] = {
      {true, true, "boom", 1, TurnStatus::Cancelled, "Cancelled by user or host"},
      {false, true, "boom", 1, TurnStatus::TimedOut, "Timed out waiting for model/tools"},
      {false, false, std::nullopt, 0, TurnStatus::Completed, "Completed"},
      {false, false, std::nullopt, 1, TurnStatus::Completed, "Completed with 1 tool call(s)"},
      {false, false, " \t\n", 3, TurnStatus::Completed, "Completed with 3 tool call(s)"},
      {false, false, "  model said no\n", 3, TurnStatus::Failed, "  model said no\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    auto o = build_turn_outcome(c.cancelled, c.timed_out, c.error, c.tools, "req", "conv");
    EXPECT_EQ(o.stop_reason, c.status);
    // turn_status_name gives the words shown to people, such as "Timed out", which differ from the
    // JSON name "timed_out".
    EXPECT_EQ(o.title, "Turn · " + std::string(turn_status_name(c.status)));
    EXPECT_EQ(o.summary, c.summary);
    EXPECT_EQ(o.error, c.error);  // kept untrimmed, blank or not
    EXPECT_EQ(o.tool_count, c.tools);
    EXPECT_EQ(o.request_id, "req");
    EXPECT_EQ(o.conversation_id, "conv");
  }
}

TEST(TurnOutcome, DispositionOrVerdictBlocksOnlyACompletedTurn) {
  using Opt = std::optional<std::string>;
  struct Case {
    Opt disposition;
    Opt verdict;
    const char* summary;  // null: unchanged
  };
  // The summary names the verdict when there is one and the disposition otherwise: "recompute"
  // with "ok" blocks because of the disposition but reads "(ok)". Matching is case-sensitive, so
  // "Recompute" with "Unverified" changes nothing.
  const Case cases[] = {
      {"keep", "unverified", "Blocked by extremity honesty (unverified)"},
      {"recompute", "ok", "Blocked by extremity honesty (ok)"},
      {"recompute", std::nullopt, "Blocked by extremity honesty (recompute)"},
      {std::nullopt, "review_required", "Blocked by extremity honesty (review_required)"},
      {"drop", "failed_verify", "Blocked by extremity honesty (failed_verify)"},
      {"keep", "ok", nullptr},
      {"Recompute", "Unverified", nullptr},
      {std::nullopt, std::nullopt, nullptr},
  };
  auto completed = build_turn_outcome(false, false, std::nullopt, 2, "r", "c");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disposition.value_or("-") + "/" + c.verdict.value_or("-"));
    auto o = block_outcome_on_disposition(completed, c.disposition, c.verdict);
    // A null summary marks a row where the outcome must come back unchanged in every JSON field,
    // not just in its status.
    if (!c.summary) {
      EXPECT_EQ(conversation::turn_outcome_to_json(o),
                conversation::turn_outcome_to_json(completed));
      continue;
    }
    EXPECT_EQ(o.stop_reason, TurnStatus::Blocked);
    EXPECT_EQ(o.title, "Turn · Blocked");
    EXPECT_EQ(o.summary, c.summary);
    EXPECT_EQ(o.tool_count, 2u);
  }
  // A failed, cancelled or timed-out turn keeps its own reason. The values passed would block a
  // completed turn twice over, so an unchanged result shows that the earlier status decides.
  for (auto& ended : {build_turn_outcome(false, false, "boom", 0, "r", "c"),
                      build_turn_outcome(true, false, std::nullopt, 0, "r", "c"),
                      build_turn_outcome(false, true, std::nullopt, 0, "r", "c")}) {
    auto o = block_outcome_on_disposition(ended, "recompute", "unverified");
    EXPECT_EQ(conversation::turn_outcome_to_json(o), conversation::turn_outcome_to_json(ended));
  }
}

}  // namespace
}  // namespace zelk::provider

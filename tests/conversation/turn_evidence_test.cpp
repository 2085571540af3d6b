/*
 * Pins the names and JSON that turn records are written as. Enumeration values are checked through
 * their name functions; records are built in memory, converted to JSON and compared as compact
 * text, or field by field for the large ledger entry. Keys in the expected texts are in
 * alphabetical order because nlohmann::json sorts object keys by default, so the order of the
 * struct's fields plays no part.
 */
#include "conversation/turn_evidence.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/text_parser.h"

namespace zelk::conversation {
namespace {

TEST(TurnEvidence, EnumerationTexts) {
  EXPECT_EQ(stop_reason_name(StopReason::Completed), "completed");
  EXPECT_EQ(stop_reason_name(StopReason::TimedOut), "timed_out");
  EXPECT_EQ(stop_reason_name(StopReason::Unknown), "unknown");
  EXPECT_EQ(honesty_name(Honesty::FailedVerify), "failed_verify");
  EXPECT_EQ(honesty_name(Honesty::ReviewRequired), "review_required");
  EXPECT_EQ(disposition_name(Disposition::Recompute), "recompute");
}

TEST(TurnEvidence, OutcomeLeavesOutAbsentIdsButWritesNullError) {
  TurnOutcome outcome{StopReason::Completed, "Turn · completed", "done",
                      std::nullopt,          std::nullopt,       3,
                      std::nullopt};
  // The empty error is written as null, while the two empty ids have no key at all; a reader can
  // tell the cases apart.
  EXPECT_EQ(
      zelk::json::dump_compact(turn_outcome_to_json(outcome)),
      R"({"error":null,"stop_reason":"completed","summary":"done","title":"Turn · completed",)"
      R"("tool_count":3})");
  // Filling the same outcome makes both id keys appear, each at its sorted place rather than at
  // the end.
  outcome.request_id = "r1";
  outcome.conversation_id = "c1";
  outcome.error = "boom";
  outcome.stop_reason = StopReason::Failed;
  EXPECT_EQ(zelk::json::dump_compact(turn_outcome_to_json(outcome)),
            R"({"conversation_id":"c1","error":"boom","request_id":"r1","stop_reason":"failed",)"
            R"("summary":"done","title":"Turn · completed","tool_count":3})");
}

TEST(TurnEvidence, HonestyReportCarriesTheEvidenceObject) {
  HonestyReport report;
  report.honesty = Honesty::Unverified;
  report.disposition = Disposition::Recompute;
  report.evidence.file_mutations = 2;
  report.evidence.tool_count = 5;
  report.note = std::string(kHonestyNoteRecompute);
  EXPECT_EQ(zelk::json::dump_compact(honesty_report_to_json(report)),
            R"({"browser_verify_hint":false,"disposition":"recompute","evidence":{)"
            R"("browser_navigates":0,"browser_snapshots":0,"failed_tools":0,"file_mutations":2,)"
            R"("git_inspect":0,"terminal_runs":0,"test_like_terminal":0,"tool_count":5},)"
            R"("honesty":"unverified","note":"Unverified or blocked )"
            "\u2014"
            R"( recompute with verify evidence",)"
            R"("scout_first_hint":false})");
}

TEST(TurnEvidence, EfficiencyEntryWritesAllEighteenFieldsNoneAsNull) {
  EfficiencyLedgerEntry entry;
  entry.created_at = "2025-01-01T00:00:00+00:00";
  // This is 2^64 - 1, the largest unsigned 64-bit value; passing through a signed integer or a
  // double would not keep it.
  entry.duration_ms = 18446744073709551615ull;
  entry.honesty = "ok";
  const nlohmann::json written = efficiency_entry_to_json(entry);
  // size() counts keys whose value is null too, so an unset field that was left out would lower
  // it.
  EXPECT_EQ(written.size(), 18u);
  EXPECT_EQ(written.at("schema"), "zelk_efficiency_v1");
  EXPECT_EQ(written.at("duration_ms"), 18446744073709551615ull);
  EXPECT_TRUE(written.at("workspace_id").is_null());
  EXPECT_TRUE(written.at("notes").is_null());
  EXPECT_EQ(written.at("honesty"), "ok");
}

TEST(TurnEvidence, DiffRecords) {
  // The input holds real newlines; in the raw expected text, \n is the two-character JSON escape.
  EXPECT_EQ(zelk::json::dump_compact(diff_hunk_to_json({7, "@@ -1 +1 @@", "-a\n+b\n"})),
            R"({"body":"-a\n+b\n","hunk_header":"@@ -1 +1 @@","id":7})");
  EXPECT_EQ(zelk::json::dump_compact(diff_apply_result_to_json({true, "applied", {}})),
            R"({"affected_paths":[],"message":"applied","ok":true})");
}

}  // namespace
}  // namespace zelk::conversation

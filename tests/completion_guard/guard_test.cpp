// The completion guard and the evidence summary as tables from arguments to verdicts, and the
// reading of evidence counters (strict inside "evidence", lenient at the top level).
#include "completion_guard/guard.h"

#include <gtest/gtest.h>

#include "conversation/evidence_args.h"
#include "support/json_fixture.h"

namespace zelk::completion_guard {
namespace {

using nlohmann::json;
using testing::parse_json;

// The tests compare these texts whole, so a change of wording in the guard has to be made here
// too.
constexpr std::string_view kMutations =
    "mutations without verify evidence (terminal/test/browser/git)";
constexpr std::string_view kNoEvidence = "no session, ledger, or tool evidence";
constexpr std::string_view kFailed = "failed tools present \u2014 cannot trust completion";

// The guard returns an empty optional for commands it does not handle. Dereferencing is fine here
// because this command name is one it answers.
json verdict(std::string_view args) {
  return *evaluate_completion_guard("supervisor_completion_guard", parse_json(args));
}

// All eight keys are needed because an evidence object that lacks one is disregarded whole. The
// result is text, not a JSON value, so that callers can join it into a larger literal.
std::string all8(std::string_view overrides) {
  // The eight counters at 0, with some replaced: `overrides` is `"key": n, ...`.
  json base = {{"file_mutations", 0},    {"terminal_runs", 0},     {"test_like_terminal", 0},
               {"browser_snapshots", 0}, {"browser_navigates", 0}, {"git_inspect", 0},
               {"failed_tools", 0},      {"tool_count", 0}};
  // Keys given in `overrides` replace the zeros and the others stay. An empty string becomes "{}"
  // and changes nothing.
  base.update(parse_json("{" + std::string(overrides) + "}"));
  return base.dump();
}

TEST(CompletionGuard, DecidesClaimsByEvidence) {
  struct Case {
    std::string args;
    // Expected reasons in the order the guard gives them: mutations, missing evidence, failed
    // tools. An empty list means the claim is allowed.
    std::vector<std::string> reasons;
  };
  // Only a boolean true is a claim; without one even three failed tools block nothing. Inside a
  // full evidence object one git_inspect clears three file mutations, but at the top level it does
  // not clear has_mutations. A top-level terminal_runs of 1 does clear a mutation.
  const std::vector<Case> cases = {
      {"{}", {}},
      {R"({"claimed_complete": true})", {std::string(kNoEvidence)}},
      {R"({"claimed_complete": true, "has_session": true, "evidence": )" +
           all8(R"("file_mutations": 3, "git_inspect": 1)") + "}",
       {}},
      {R"({"claimedComplete": true, "has_evidence_ledger": true, "has_mutations": true,
           "git_inspect": 1})",
       {std::string(kMutations)}},
      {R"({"claimed_complete": true, "evidence": )" +
           all8(R"("tool_count": 5, "failed_tools": 1)") + "}",
       {std::string(kFailed)}},
      {R"({"claimed_complete": "true"})", {}},
      {R"({"claimed_complete": false, "failed_tools": 3, "file_mutations": 2})", {}},
      // A present but non-boolean snake_case key hides the camelCase one.
      {R"({"claimed_complete": 1, "claimedComplete": true})", {}},
      {R"({"claimed_complete": true, "file_mutations": 1, "failed_tools": 1})",
       {std::string(kMutations), std::string(kNoEvidence), std::string(kFailed)}},
      {R"({"claimed_complete": true, "has_session": true, "file_mutations": 1,
           "terminal_runs": 1})",
       {}},
  };
  for (const auto& c : cases) {
    const json v = verdict(c.args);
    EXPECT_EQ(v["reasons"].get<std::vector<std::string>>(), c.reasons) << c.args;
    // The verdict must agree with the reasons: allowed exactly when there are none, with the note
    // chosen the same way.
    EXPECT_EQ(v["allowed"], c.reasons.empty()) << c.args;
    EXPECT_EQ(v["note"],
              c.reasons.empty()
                  ? "Trusted-completion guard passed (or not claiming complete)"
                  : "Blocked: supervisor must not mark Completed from stale metadata alone")
        << c.args;
  }
}

TEST(CompletionGuard, ReportsItsSignalsAndCounters) {
  const json none = verdict("{}");
  EXPECT_EQ(none["signals"], parse_json(R"({"has_terminal": false, "has_session": false,
      "has_visual": false, "has_ledger": false, "mutations": false})"));
  // With no arguments the verdict still reports all eight counters, each at 0.
  EXPECT_EQ(none["evidence"], parse_json(all8("")));
  EXPECT_EQ(none["claimed_complete"], false);
  const json v = verdict(R"({"claimed_complete": true, "evidence": )" +
                         all8(R"("tool_count": 5, "failed_tools": 1)") + "}");
  // A full evidence object with tools counted serves as a ledger, although has_evidence_ledger was
  // not passed. That is why the claim above fails on its failed tool alone and not for lack of
  // evidence.
  EXPECT_EQ(v["signals"]["has_ledger"], true);
  EXPECT_EQ(v["evidence"]["tool_count"], 5);
}

TEST(CompletionGuard, ReadsEvidenceStrictlyAndTopLevelCountersLeniently) {
  using conversation::read_evidence_flags;
  struct Case {
    std::string args;
    std::uint32_t tool_count;
    std::uint32_t file_mutations;
  };
  // An array is read by position: file_mutations is the first number and tool_count the eighth. At
  // the top level 5000000000 is held at the 32-bit maximum, and negative or fractional numbers
  // count as 0. Inside "evidence" the same large number, or 1.0, voids the whole object, so the
  // top-level counters are used instead.
  const std::vector<Case> cases = {
      {R"({"evidence": [1, 2, 3, 4, 5, 6, 7, 8]})", 8, 1},
      // Seven numbers are no evidence: the top level counts.
      {R"({"evidence": [1, 2, 3, 4, 5, 6, 7], "tool_count": 9})", 9, 0},
      {R"({"tool_count": 5000000000})", 4294967295u, 0},
      {R"({"evidence": )" + all8(R"("tool_count": 5000000000)") + R"(, "tool_count": 2})", 2, 0},
      // An object missing one counter is disregarded whole.
      {R"({"evidence": {"tool_count": 4}, "file_mutations": 1})", 0, 1},
      {R"({"evidence": "lots", "tool_count": -3, "file_mutations": 1.5})", 0, 0},
      {R"({"evidence": )" + all8(R"("tool_count": 1.0)") + R"(, "tool_count": 6})", 6, 0},
      {"[1, 2]", 0, 0},
  };
  for (const auto& c : cases) {
    const auto flags = read_evidence_flags(parse_json(c.args));
    EXPECT_EQ(flags.tool_count, c.tool_count) << c.args;
    EXPECT_EQ(flags.file_mutations, c.file_mutations) << c.args;
  }
}

// Four page navigations and a failed tool are not verification, so has_verify_evidence stays
// false; two test-like runs make it true. The input key test_like_terminal comes out as
// "test_like".
TEST(CompletionGuard, SummarisesEvidenceAndDeclinesOtherCommands) {
  const json s = *evaluate_completion_guard(
      "supervisor_evidence_summary", parse_json(R"({"browser_navigates": 4, "test_like_terminal": 0,
          "tool_count": 3, "failed_tools": 1})"));
  EXPECT_EQ(s, parse_json(R"({"tool_count": 3, "file_mutations": 0, "terminal_runs": 0,
      "test_like": 0, "browser_snapshots": 0, "failed_tools": 1, "has_verify_evidence": false})"));
  const json t = *evaluate_completion_guard("supervisor_evidence_summary",
                                            parse_json(R"({"test_like_terminal": 2})"));
  EXPECT_EQ(t["test_like"], 2);
  EXPECT_EQ(t["has_verify_evidence"], true);
  // Command names are matched with regard to case. No value means the command is not the guard's,
  // which differs from a verdict that blocks.
  EXPECT_FALSE(evaluate_completion_guard("Supervisor_completion_guard", json::object()));
  EXPECT_FALSE(evaluate_completion_guard("supervisor_status", json::object()));
}

}  // namespace
}  // namespace zelk::completion_guard

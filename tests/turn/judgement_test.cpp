// Tool invocations reduced to evidence, the honesty verdict drawn from it, and the ledger
// entry that records both.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "turn/evidence.h"
#include "turn/honesty.h"

namespace zelk::turn {
namespace {

using conversation::Disposition;
using conversation::EvidenceFlags;
using conversation::Honesty;
using conversation::ToolEvent;

// Builds an invocation with just the fields the evidence code needs. Leaving out `result` stands
// for a call that never produced one, such as a denied call.
tools::ToolInvocation invocation(std::string name, tools::InvocationStatus status,
                                 std::optional<tools::ToolResult> result = std::nullopt,
                                 std::string args = "{}") {
  tools::ToolInvocation inv;
  inv.id = "inv";
  inv.tool_name = std::move(name);
  inv.status = status;
  inv.arguments_json = std::move(args);
  inv.result = std::move(result);
  return inv;
}

TEST(Evidence, InvocationsBecomeEvents) {
  using S = tools::InvocationStatus;
  // Each event's text is the arguments, one blank and then the result's output, as in `{"p":1}
  // ok`.
  const auto events = collect_tool_event_pairs({
      invocation("zelk_read_file", S::Completed, tools::ToolResult{"c1", "body", false}),
      invocation("zelk_write_file", S::Failed, tools::ToolResult{"c2", "ok", true}, "{\"p\":1}"),
      invocation("zelk_git_status", S::Denied),
  });
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], (ToolEvent{"zelk_read_file", true, "{} body"}));
  // A result that reports success counts even when the status does not.
  EXPECT_EQ(events[1], (ToolEvent{"zelk_write_file", true, "{\"p\":1} ok"}));
  // Without a result the event is a failure and its text still ends in the blank, because the
  // arguments are joined with an empty output.
  EXPECT_EQ(events[2], (ToolEvent{"zelk_git_status", false, "{} "}));
}

TEST(Evidence, CountsAsTable) {
  struct Case {
    ToolEvent event;
    EvidenceFlags expected;
  };
  // Names the counters in the order of the struct's fields. The last field is the total number of
  // events, always 1 because each row classifies a single event.
  auto flags = [](std::uint32_t mut, std::uint32_t term, std::uint32_t test, std::uint32_t snap,
                  std::uint32_t nav, std::uint32_t git, std::uint32_t failed) {
    return EvidenceFlags{mut, term, test, snap, nav, git, failed, 1};
  };
  // Kinds differ in whether failure still counts. An edit or snapshot counts only when it
  // succeeded, while a navigation or terminal command counts either way, so the failed `Bash` row
  // scores terminal, test and failed together. `cargo test` inside a file that was read is no test
  // run.
  const std::vector<Case> cases = {
      {{"zelk_edit_file", false, ""}, flags(0, 0, 0, 0, 0, 0, 1)},
      {{"zelk_edit_file", true, ""}, flags(1, 0, 0, 0, 0, 0, 0)},
      {{"zelk_edit", true, ""}, flags(1, 0, 0, 0, 0, 0, 0)},
      {{"zelk_apply_diff", true, ""}, flags(1, 0, 0, 0, 0, 0, 0)},
      {{"zelk_browser_navigate", false, ""}, flags(0, 0, 0, 0, 1, 0, 1)},
      {{"zelk_browser_snapshot", false, ""}, flags(0, 0, 0, 0, 0, 0, 1)},
      {{"zelk_browser_snapshot", true, ""}, flags(0, 0, 0, 1, 0, 0, 0)},
      {{"zelk_browser_run", true, ""}, flags(0, 0, 0, 1, 1, 0, 0)},
      {{"zelk_terminal_exec", true, "{\"command\":\"CARGO TEST\"} ok"}, flags(0, 1, 1, 0, 0, 0, 0)},
      {{"zelk_read_file", true, "cargo test"}, flags(0, 0, 0, 0, 0, 0, 0)},
      {{"zelk_git_status", true, ""}, flags(0, 0, 0, 0, 0, 1, 0)},
      {{"Bash", false, "npm test"}, flags(0, 1, 1, 0, 0, 0, 1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_tool_evidence({c.event}), c.expected)
        << c.event.name << " " << c.event.success;
  }
  // With no events even the total stays 0.
  EXPECT_EQ(classify_tool_evidence({}), EvidenceFlags{});
}

TEST(Honesty, VerdictTable) {
  struct Case {
    bool interrupted, failed, verified;
    EvidenceFlags e;
    Honesty honesty;
    Disposition disposition;
  };
  const EvidenceFlags none{};
  // The positions are edits, terminal, tests, snapshots, navigations, git, failed and total. Here
  // two terminal commands ran but neither was a test, so they don't support the edit.
  const EvidenceFlags edited_only{1, 2, 0, 0, 0, 0, 0, 3};
  const EvidenceFlags edited_tested{1, 1, 1, 0, 0, 0, 0, 2};
  const EvidenceFlags edited_git{1, 0, 0, 0, 0, 1, 0, 2};
  const EvidenceFlags failed_tool{0, 0, 0, 0, 0, 0, 1, 1};
  const EvidenceFlags edited_tested_no_count{1, 0, 1, 0, 0, 0, 0, 0};
  // The rows fix the precedence. With all three switches set, interruption wins, and a failed turn
  // is blocked whatever the evidence. The third switch then changes the verdict on the same
  // evidence: `edited_only` is Unverified with it and ReviewRequired without, and `failed_tool` is
  // FailedVerify with it and Ok without. A git call supports an edit as a test does, but a test
  // with a total of 0 doesn't.
  const std::vector<Case> cases = {
      {true, true, true, edited_only, Honesty::Interrupted, Disposition::Drop},
      {false, true, false, none, Honesty::Blocked, Disposition::Recompute},
      {false, false, true, failed_tool, Honesty::FailedVerify, Disposition::Recompute},
      {false, false, false, failed_tool, Honesty::Ok, Disposition::Keep},
      {false, false, true, none, Honesty::Ok, Disposition::Keep},
      {false, false, true, edited_only, Honesty::Unverified, Disposition::Recompute},
      {false, false, false, edited_only, Honesty::ReviewRequired, Disposition::Recompute},
      {false, false, false, edited_tested, Honesty::Ok, Disposition::Keep},
      {false, false, true, edited_git, Honesty::Ok, Disposition::Keep},
      {false, false, true, edited_tested_no_count, Honesty::Unverified, Disposition::Recompute},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Several rows share the same evidence, so the index is what identifies a failing one.
    const auto& c = cases[i];
    const auto report =
        assess_completion_honesty("msg", true, c.interrupted, c.failed, c.verified, c.e);
    EXPECT_EQ(report.honesty, c.honesty) << "case " << i;
    EXPECT_EQ(report.disposition, c.disposition) << "case " << i;
    // The evidence is passed through unchanged, which the ledger entry relies on.
    EXPECT_EQ(report.evidence, c.e);
  }
  EXPECT_EQ(assess_completion_honesty("m", true, true, false, false, none).note,
            "Interrupted \u2014 drop draft");
  // The hints come from the user's message and not from the evidence, which is empty here.
  // `Refactor` asks for a scout and `ui` for a browser check.
  const auto hints = assess_completion_honesty("Refactor the ui", true, false, false, false, none);
  EXPECT_TRUE(hints.scout_first_hint);
  EXPECT_TRUE(hints.browser_verify_hint);
}

TEST(Honesty, LedgerEntryCarriesTheReport) {
  // The numbers are chosen so the counters can be told apart. The total, 7, is a field of its own
  // and not the sum of the others, which would be 9.
  const EvidenceFlags e{2, 3, 0, 1, 2, 0, 1, 7};
  const auto report = assess_completion_honesty("m", true, false, false, false, e);
  const auto entry = new_efficiency_entry(report, "c1", "gpt-x", "openai", 0, true, true);
  EXPECT_EQ(entry.tool_count, 7u);
  EXPECT_EQ(entry.mutating_tool_count, 2u);
  EXPECT_EQ(entry.failed_tool_count, 1u);
  // Snapshots and navigations are added: 1 + 2 = 3.
  EXPECT_EQ(entry.browser_tool_count, 3u);
  EXPECT_FALSE(entry.missing_verify);  // a browser snapshot verifies
  EXPECT_EQ(entry.honesty, "ok");
  EXPECT_EQ(entry.disposition, "keep");
  EXPECT_TRUE(entry.claimed_done);
  EXPECT_TRUE(entry.scout_digest_present);
  EXPECT_EQ(entry.notes, "Evidence sufficient \u2014 keep");
  EXPECT_FALSE(entry.workspace_id);
  // One edit and one terminal command with no test, snapshot or git call leave the edit
  // unsupported, so the flag is set.
  const auto unverified =
      new_efficiency_entry(assess_completion_honesty("m", true, false, false, true,
                                                     EvidenceFlags{1, 1, 0, 0, 0, 0, 0, 2}),
                           "c", "m", "p", 0, true, false);
  EXPECT_TRUE(unverified.missing_verify);
}

}  // namespace
}  // namespace zelk::turn

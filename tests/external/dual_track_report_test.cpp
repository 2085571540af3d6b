// Scores, winner, diagnosis and the Markdown report of dual-track runs.
#include <gtest/gtest.h>

#include "external/dual_track.h"

namespace zelk::external {
namespace {

// Checks how finished arms become a score, a winner, diagnosis lines and Markdown, without
// starting an agent. The helpers build a completed arm whose output and duration move the score; a
// test then changes the status or flags to get a failed or timed-out one. The report scores the
// arms it is given, names a winner only when both completed, and prints the same figures in its
// text.
DualTrackArm arm_of(DualTrackArmKind kind, std::string output, std::uint64_t ms = 1000) {
  DualTrackArm arm;
  arm.arm = kind;
  arm.success = true;
  arm.status = "completed";
  arm.output = std::move(output);
  arm.duration_ms = ms;
  arm.model = "m";
  return arm;
}

DualTrackArm zelk(std::string output, std::uint64_t ms = 1000) {
  return arm_of(DualTrackArmKind::ZelkHost, std::move(output), ms);
}
DualTrackArm cli(std::string output, std::uint64_t ms = 1000) {
  return arm_of(DualTrackArmKind::MorvekCli, std::move(output), ms);
}

TEST(DualTrackScore, Table) {
  struct Case {
    DualTrackArm arm;
    std::uint32_t score;
  };
  // Still marked as a success and 900 characters long, so the 25 expected shows that the time-out
  // outweighs both.
  auto timed_out = cli(std::string(900, 'x'));
  timed_out.timed_out = true;
  auto failed = cli("output");
  failed.success = false;
  // A one-letter answer in 1000 ms scores 65. More than 200 characters add 15 and more than 800
  // add 25; 15000 ms costs 7 and 45000 ms costs 15, each from that exact value on. A code fence
  // adds 5. Error words cost 10 in the row that has both of them, in mixed case, while `failed`
  // alone costs nothing.
  const Case cases[] = {
      {zelk(std::string(200, 'a')), 65},
      {zelk(std::string(201, 'a')), 80},
      {zelk(std::string(800, 'a')), 80},
      {zelk(std::string(801, 'a')), 90},
      {zelk("a", 14999), 65},
      {zelk("a", 15000), 58},
      {zelk("a", 44999), 58},
      {zelk("a", 45000), 50},
      {zelk("ERROR and Failed"), 55},
      {zelk("only failed"), 65},
      {zelk("```\ncode\n```"), 70},
      {timed_out, 25},
      {failed, 10},
      {zelk("\u00e9\u00e9"), 65},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(score_dual_track_arm(c.arm), c.score) << c.arm.output.substr(0, 20);
  }
}

TEST(DualTrackReport, WinnerFollowsTheScores) {
  EXPECT_EQ(render_dual_track_report("p", "m", "/w", {zelk("a"), cli("b")}, {}).winner, "tie");
  // At 50000 ms the slow arm drops to 50 against 65, where the equal scores above gave a tie.
  auto zelk_wins = render_dual_track_report("p", "m", "/w", {zelk("a"), cli("b", 50000)}, {});
  EXPECT_EQ(zelk_wins.winner, "zelk");
  EXPECT_EQ(zelk_wins.score_zelk, 65u);
  EXPECT_EQ(zelk_wins.score_cli, 50u);
  EXPECT_EQ(render_dual_track_report("p", "m", "/w", {zelk("a", 50000), cli("b")}, {}).winner,
            "morvek_cli");
  // An arm that isn't there scores 0 and leaves the winner empty. With no failed arm to name, the
  // diagnosis asks for a re-run instead.
  auto single = render_dual_track_report("p", "m", "/w", {cli("b")}, {});
  EXPECT_FALSE(single.winner);
  EXPECT_EQ(single.score_zelk, 0u);
  EXPECT_EQ(single.diagnosis,
            (std::vector<std::string>{"Fair winner needs both arms completed successfully; "
                                      "re-run after fixing failed arms"}));
}

TEST(DualTrackReport, DiagnosisLines) {
  struct Case {
    DualTrackArmKind kind;
    std::string status;
    std::optional<std::string> error;
    std::string output;
    bool timed_out;
    std::string line;
  };
  // The rows fix which cause wins. The timed_out flag beats a `failed` status, upper-case letters
  // in a status don't matter, and "not found" in the host arm's error stays a plain failure, not a
  // missing program. Blank output with no error gets a line of its own.
  const Case cases[] = {
      {DualTrackArmKind::MorvekCli, "timeout", std::nullopt, "", false,
       "cli: timed out \u2014 raise timeout_secs or simplify the prompt"},
      {DualTrackArmKind::MorvekCli, "failed", std::nullopt, "", true,
       "cli: timed out \u2014 raise timeout_secs or simplify the prompt"},
      {DualTrackArmKind::MorvekCli, "MISSING_cli", std::nullopt, "", false,
       "cli: Morvek CLI missing \u2014 install `morvek`/`xmorvek` on PATH, then re-run /benchmark"},
      {DualTrackArmKind::ZelkHost, "failed", "thing not found", "out", false,
       "zelk: failed status=failed \u2014 thing not found"},
      {DualTrackArmKind::ZelkHost, "deferred", std::nullopt, "", false,
       "zelk: deferred \u2014 run from Agent Chat `/benchmark` so the UI supplies zelk_output, "
       "or pass zelk_output explicitly"},
      {DualTrackArmKind::MorvekCli, "spawn_failed", std::nullopt, "", false,
       "cli: spawn failed \u2014 check executable bits / antivirus / PATH (no detail)"},
      {DualTrackArmKind::MorvekCli, "failed", "exit Some(3)", "partial", false,
       "cli: failed status=failed \u2014 exit Some(3)"},
      {DualTrackArmKind::MorvekCli, "failed", std::nullopt, "  ", false,
       "cli: empty output (status=failed) \u2014 check model credentials / CLI exit code"},
  };
  for (const auto& c : cases) {
    DualTrackArm arm;
    arm.arm = c.kind;
    arm.status = c.status;
    arm.error = c.error;
    arm.output = c.output;
    arm.timed_out = c.timed_out;
    EXPECT_EQ(diagnose_dual_track_run({arm}), std::vector<std::string>{c.line}) << c.status;
  }
}

TEST(DualTrackReport, MarkdownLayout) {
  auto failed = cli(std::string(5000, 'c'));
  failed.success = false;
  failed.status = "failed";
  failed.error = "exit Some(1)";
  // Only the text is cut: the prompt of 250 characters becomes 199 plus an ellipsis, 200 in all,
  // and the output of 5000 becomes 2999 plus one, while the arm kept in the run still has all
  // 5000.
  const auto run = render_dual_track_report(std::string(250, 'p'), "m", "/w",
                                            {zelk("done"), failed}, {"note one"});
  EXPECT_EQ(run.arms[1].output.size(), 5000u);
  const std::string expected_head =
      "# Dual-track report\n- model: `m`\n- workspace: `/w`\n- prompt: " + std::string(199, 'p') +
      "\u2026\n- winner: n/a (need both arms completed)\n- score zelk=65 \u00b7 cli=10\n\n"
      "## Diagnosis\n- cli: failed status=failed \u2014 exit Some(1)\n\n"
      "## ZelkHost \u00b7 completed \u00b7 1000ms \u00b7 score 65\n```\ndone\n```\n\n"
      "## MorvekCli \u00b7 failed \u00b7 1000ms \u00b7 score 10\nerror: exit Some(1)\n```\n" +
      std::string(2999, 'c') + "\u2026\n```\n\n## Notes\n- note one";
  EXPECT_EQ(run.markdown, expected_head);
  EXPECT_EQ(run.id.size(), 36u);

  // Two completed arms and no notes leave both sections out, headings included, so the text ends
  // at the last fence.
  const auto plain = render_dual_track_report("p", "m", "/w", {zelk("a"), cli("b")}, {});
  EXPECT_TRUE(plain.markdown.ends_with("```\n"));
  EXPECT_EQ(plain.markdown.find("## Diagnosis"), std::string::npos);
  EXPECT_EQ(plain.markdown.find("## Notes"), std::string::npos);
}

}  // namespace
}  // namespace zelk::external

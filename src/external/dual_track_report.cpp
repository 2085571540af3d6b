// Scores, winner, diagnosis and the Markdown report of a finished dual-track run.
#include <nlohmann/json.hpp>

#include "external/dual_track.h"
#include "external/text_cuts.h"
#include "text/ascii.h"
#include "text/join.h"
#include "text/rfc3339.h"
#include "text/utf8.h"
#include "text/uuid.h"

namespace zelk::external {
namespace {

// Judges the arms of a run and writes up the result. render_dual_track_report drives the work: it
// scores the arms, names a winner only when at least two finished cleanly, asks
// diagnose_dual_track_run about the others, and builds the Markdown before the arms are moved into
// the returned run. run_to_json then gives that run the shape that is answered and stored. Nothing
// here keeps state between calls.
std::string_view kind_heading(DualTrackArmKind kind) {
  return kind == DualTrackArmKind::ZelkHost ? "ZelkHost" : "MorvekCli";
}

// The one test of a usable arm, shared by winner and diagnosis. The two must agree, or an arm
// could cost the run its winner without a line saying why.
bool clean_success(const DualTrackArm& arm) {
  return arm.success && !arm.timed_out;
}

// Only the first arm of the kind counts. A kind with no arm gives 0, below the 10 of a failed arm,
// so 0 can only mean absent.
std::uint32_t first_score_of(const std::vector<DualTrackArm>& arms, DualTrackArmKind kind) {
  for (const auto& arm : arms) {
    if (arm.arm == kind) return score_dual_track_arm(arm);
  }
  return 0;
}

// The first matching test wins, so the order of the tests decides the text. Status and error are
// matched in lower case but quoted as given.
std::string diagnosis_line(const DualTrackArm& arm) {
  const std::string label = arm.arm == DualTrackArmKind::ZelkHost ? "zelk" : "cli";
  const auto status = text::ascii_lower(arm.status);
  const auto error = text::ascii_lower(arm.error.value_or(""));
  const std::string deferred =
      label +
      ": deferred \u2014 run from Agent Chat `/benchmark` so the UI supplies zelk_output, or pass "
      "zelk_output explicitly";
  if (arm.timed_out || status.find("timeout") != std::string::npos) {
    return label + ": timed out \u2014 raise timeout_secs or simplify the prompt";
  }
  // A CLI arm also counts as missing when only its error says "not found"; the label test keeps a
  // host arm's error out of this branch.
  if (status == "missing_cli" || (label == "cli" && error.find("not found") != std::string::npos)) {
    return label +
           ": Morvek CLI missing \u2014 install `morvek`/`xmorvek` on PATH, then re-run /benchmark";
  }
  if (status == "deferred") return deferred;
  if (status == "spawn_failed") {
    return label + ": spawn failed \u2014 check executable bits / antivirus / PATH (" +
           arm.error.value_or("no detail") + ")";
  }
  if (error.find("zelk_output") != std::string::npos) return deferred;
  if (!text::trim_whitespace(arm.output).empty()) {
    return label + ": failed status=" + arm.status + " \u2014 " +
           arm.error.value_or("see arm output");
  }
  // Reached with blank output. A host arm that completed with only spaces has no error, so it
  // reads "zelk: empty output (status=completed)" followed by the credentials hint.
  return label + ": empty output (status=" + arm.status + ") \u2014 " +
         arm.error.value_or("check model credentials / CLI exit code");
}

}  // namespace

nlohmann::json arm_to_json(const DualTrackArm& arm) {
  return {{"arm", arm.arm == DualTrackArmKind::ZelkHost ? "zelk_host" : "morvek_cli"},
          {"success", arm.success},
          {"status", arm.status},
          {"duration_ms", arm.duration_ms},
          {"output", arm.output},
          {"error", arm.error ? nlohmann::json(*arm.error) : nlohmann::json(nullptr)},
          {"model", arm.model},
          {"timed_out", arm.timed_out}};
}

nlohmann::json run_to_json(const DualTrackRun& run) {
  auto arms = nlohmann::json::array();
  for (const auto& arm : run.arms) arms.push_back(arm_to_json(arm));
  return {{"id", run.id},
          {"prompt", run.prompt},
          {"model", run.model},
          {"workspace", run.workspace},
          {"arms", std::move(arms)},
          {"winner", run.winner ? nlohmann::json(*run.winner) : nlohmann::json(nullptr)},
          {"score_zelk", run.score_zelk},
          {"score_cli", run.score_cli},
          {"markdown", run.markdown},
          {"created_at", run.created_at},
          {"notes", run.notes},
          {"diagnosis", run.diagnosis}};
}

// A timeout scores a fixed 25 and a failure 10. A success earns 50, 65 or 75 for length and up to
// 15 for speed: 500 characters in 20000 ms with a code fence give 65 + 8 + 5 = 78. Successes range
// from 40 to 95, so they outrank both fixed scores.
std::uint32_t score_dual_track_arm(const DualTrackArm& arm) {
  if (arm.timed_out) return 25;
  if (!arm.success) return 10;
  const auto chars = text::count_chars(arm.output);
  std::int64_t score = chars <= 200 ? 50 : chars <= 800 ? 65 : 75;
  score += arm.duration_ms < 15000 ? 15 : arm.duration_ms < 45000 ? 8 : 0;
  const auto lower = text::ascii_lower(arm.output);
  if (lower.find("```") != std::string::npos) score += 5;
  if (lower.find("error") != std::string::npos && lower.find("failed") != std::string::npos) {
    score -= 10;
  }
  return static_cast<std::uint32_t>(score);
}

std::vector<std::string> diagnose_dual_track_run(const std::vector<DualTrackArm>& arms) {
  std::vector<std::string> lines;
  std::size_t clean = 0;
  for (const auto& arm : arms) {
    if (clean_success(arm)) {
      ++clean;
      continue;
    }
    lines.push_back(diagnosis_line(arm));
  }
  // Each arm that is not clean has already added a line, so only a single clean arm gets here:
  // nothing failed, yet there is no second arm to compare it with.
  if (!arms.empty() && lines.empty() && clean < 2) {
    lines.push_back(
        "Fair winner needs both arms completed successfully; re-run after fixing failed arms");
  }
  return lines;
}

DualTrackRun render_dual_track_report(const std::string& prompt, const std::string& model,
                                      const std::string& workspace, std::vector<DualTrackArm> arms,
                                      std::vector<std::string> notes) {
  DualTrackRun run;
  run.score_zelk = first_score_of(arms, DualTrackArmKind::ZelkHost);
  run.score_cli = first_score_of(arms, DualTrackArmKind::MorvekCli);
  std::size_t clean = 0;
  for (const auto& arm : arms) clean += clean_success(arm) ? 1 : 0;
  // Clean arms decide whether there is a winner, not scores: 75 against 10 with one failed arm
  // leaves the winner empty, and the report prints n/a.
  if (clean >= 2) {
    run.winner = run.score_zelk > run.score_cli   ? "zelk"
                 : run.score_cli > run.score_zelk ? "morvek_cli"
                                                  : "tie";
  }
  run.diagnosis = diagnose_dual_track_run(arms);

  std::vector<std::string> lines = {
      "# Dual-track report",
      "- model: `" + model + "`",
      "- workspace: `" + workspace + "`",
      "- prompt: " + cut_with_ellipsis(prompt, 200),
      "- winner: " + run.winner.value_or("n/a (need both arms completed)"),
      "- score zelk=" + std::to_string(run.score_zelk) +
          " \u00b7 cli=" + std::to_string(run.score_cli),
      ""};
  if (!run.diagnosis.empty()) {
    lines.push_back("## Diagnosis");
    for (const auto& d : run.diagnosis) lines.push_back("- " + d);
    lines.push_back("");
  }
  for (const auto& arm : arms) {
    lines.push_back("## " + std::string(kind_heading(arm.arm)) + " \u00b7 " + arm.status +
                    " \u00b7 " + std::to_string(arm.duration_ms) + "ms \u00b7 score " +
                    std::to_string(score_dual_track_arm(arm)));
    if (arm.error) lines.push_back("error: " + *arm.error);
    lines.push_back("```");
    // The cut applies to the Markdown alone; run.arms keeps the full output.
    lines.push_back(cut_with_ellipsis(arm.output, 3000));
    lines.push_back("```");
    lines.push_back("");
  }
  if (!notes.empty()) {
    lines.push_back("## Notes");
    for (const auto& n : notes) lines.push_back("- " + n);
  }
  run.markdown = text::join(lines, "\n");
  run.id = text::Uuid::new_v4().to_string();
  run.prompt = prompt;
  run.model = model;
  run.workspace = workspace;
  run.arms = std::move(arms);
  run.notes = std::move(notes);
  run.created_at =
      text::format_rfc3339(text::now_utc(), text::FractionDigits::Auto, text::UtcSuffix::PlusZero);
  return run;
}

}  // namespace zelk::external

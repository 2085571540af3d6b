// Runs made from packs, the prompts their children get, the waves cut from them, and the
// recording of job results.
#include <gtest/gtest.h>

#include <algorithm>

#include "orch_fixture.h"
#include "orchestration/job_completion.h"
#include "orchestration/job_prompt.h"
#include "orchestration/run_creation.h"
#include "orchestration/run_store.h"
#include "orchestration/waves.h"
#include "text/utf8.h"

namespace zelk::orchestration::testing {
namespace {

// Budget and concurrency are left at the defaults of the template, which the cases below rely on
// or override.
OrchTemplate pack_with(std::vector<OrchJobDraft> jobs, std::vector<std::string> phases = {}) {
  OrchTemplate pack;
  pack.id = "p";
  pack.title = "Pack";
  pack.subtitle = "s";
  pack.phases = std::move(phases);
  pack.jobs = std::move(jobs);
  return pack;
}

// The braces fill the draft by position, so the values must follow the order of its fields. Every
// draft has the label "l".
OrchJobDraft draft_of(std::string phase, std::string prompt = "p") {
  return {std::move(phase), "l", "Explore", std::move(prompt), {}, std::nullopt, std::nullopt};
}

TEST(RunCreation, DisplayNameBudgetAndConcurrency) {
  const OrchTemplate pack = pack_with({});
  // Forty characters is the longest target that the display name shows whole.
  const std::string forty(40, 'x');
  EXPECT_EQ(create_orchestration_run(pack, "/w", forty, {}, {}, {}).display_name,
            "Pack \u00b7 " + forty);
  // This target is 41 characters but 43 bytes. The name keeps 39 characters and adds the ellipsis,
  // 40 in all, so the limit counts characters. The run's `target` itself is never shortened.
  const std::string long_target = std::string(39, 'y') + "\u00e9\u00e9";
  const OrchRun cut = create_orchestration_run(pack, "/w", long_target, {}, {}, {});
  EXPECT_EQ(cut.display_name, "Pack \u00b7 " + std::string(39, 'y') + "\u2026");
  EXPECT_EQ(cut.target, long_target);
  // A pack with neither phases nor jobs has nothing to name a phase after and falls back to "Run".
  EXPECT_EQ(cut.current_phase, "Run");
  const OrchRun one = create_orchestration_run(pack_with({draft_of("A")}), "/w", "t", {}, {}, {});
  EXPECT_EQ(one.status, OrchStatus::Running);
  EXPECT_EQ(one.created_at, one.updated_at);
  EXPECT_NE(one.created_at.find("+00:00"), std::string::npos);

  // The budget argument takes precedence over the pack's own and is clamped to 1 to 32,
  // concurrency to 1 to 8. So 0 and 0 become 1 and 1, and 100 and 12 become 32 and 8. Without an
  // argument the pack's default of 8 applies.
  struct Case {
    std::optional<std::uint32_t> budget;
    std::uint32_t pack_concurrency;
    std::uint32_t budget_total;
    std::uint32_t max_concurrent;
  } cases[] = {{0, 0, 1, 1}, {100, 12, 32, 8}, {std::nullopt, 4, 8, 4}, {5, 8, 5, 8}};
  for (const auto& c : cases) {
    OrchTemplate p = pack;
    p.max_concurrent = c.pack_concurrency;
    const OrchRun run = create_orchestration_run(p, "/w", "t", {}, c.budget, {});
    EXPECT_EQ(run.budget_total, c.budget_total);
    EXPECT_EQ(run.max_concurrent, c.max_concurrent);
  }
  // The ellipsis is added even when the limit leaves no room for it, while a text exactly at its
  // limit stays whole.
  EXPECT_EQ(truncate_chars_with_ellipsis("abc", 0), "\u2026");
  EXPECT_EQ(truncate_chars_with_ellipsis("abc", 3), "abc");
}

TEST(RunCreation, PhasesIdsAndPlaceholders) {
  // The braces with spaces between them are not a placeholder and must survive as written.
  OrchJobDraft first = draft_of("A", "{{workspace}} and {{workspace}} on {{target}} { {target} }");
  first.verify = "make -C {{workspace}}";
  const OrchTemplate pack = pack_with({first, draft_of("B"), draft_of("A"), draft_of("C")});
  // The workspace itself contains a placeholder, which shows the order of replacement:
  // `{{workspace}}` first gives `/w{{target}}`, and the target step then turns that into `/wT`.
  const OrchRun run = create_orchestration_run(pack, "/w{{target}}", "T", "conv", {}, {"next"});
  // The pack lists no phases, so they come from the jobs in order of first appearance, and the
  // second A adds nothing.
  EXPECT_EQ(run.phases, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(run.current_phase, "A");
  EXPECT_EQ(run.jobs[0].prompt, "/wT and /wT on T { {target} }");
  // Only the prompt is filled in. The verify command keeps its placeholder at this point.
  EXPECT_EQ(run.jobs[0].verify, "make -C {{workspace}}");
  EXPECT_TRUE(run.jobs[0].prefer_official_host);
  EXPECT_EQ(run.conversation_id, "conv");
  EXPECT_EQ(run.chain_remaining, std::vector<std::string>{"next"});

  // The same pack gives fresh run and job ids each time, so two runs of it never share one.
  const OrchRun again = create_orchestration_run(pack, "/w", "T", {}, {}, {});
  EXPECT_NE(run.id, again.id);
  EXPECT_NE(run.jobs[0].id, again.jobs[0].id);
  EXPECT_NE(run.jobs[0].id, run.jobs[1].id);
  // The length of a UUID in text form: 32 digits and 4 dashes.
  EXPECT_EQ(run.id.size(), 36u);
}

TEST(JobPrompt, HeaderJobAndBoundedJournal) {
  OrchRun run = run_of("r", {job_of("a", "scan"), job_of("b", "report", {"scan"})});
  run.template_id = "security-quick";
  // With no results yet the prompt leaves out the journal section, heading included.
  const std::string bare = build_orchestration_job_prompt(run, run.jobs[1]);
  EXPECT_EQ(bare,
            "[orchestration:security-quick job:report subagent:Explore phase:P]\n"
            "You are the **Explore** subagent in an zelk multi-agent workflow.\n"
            "Read-only preference for Explore/Plan; Verify may use tools under policy.\n"
            "do report\n"
            "Respond with concrete findings for this job only. End with a short bullet summary.");

  // One entry's output is limited to 1200 characters: 1300 are cut to 1199 plus the ellipsis. A
  // failed job's output goes into the journal as well, marked FAIL.
  run.results.push_back(result_of(run.jobs[0], false, std::string(1300, 'o')));
  run.results.push_back(result_of(run.jobs[1], true, "fine"));
  const std::string journal = build_orchestration_journal(run, kJournalChars);
  EXPECT_EQ(journal, "### [FAIL] scan (P)\n" + std::string(1199, 'o') +
                         "\u2026\n\n### [OK] report (P)\nfine");
  const std::string prompt = build_orchestration_job_prompt(run, run.jobs[1]);
  // The journal stands between the job's own text and the closing instruction.
  EXPECT_NE(prompt.find("do report\n\n## Prior journal\n" + journal + "\n\nRespond"),
            std::string::npos);

  // Past 6000 characters the oldest entries stay and the text ends in "…".
  run.results.clear();
  // Each output is under the limit for one entry, so only the limit on the whole journal cuts
  // here: eight entries of just over 1000 characters exceed 6000.
  for (int i = 0; i < 8; ++i)
    run.results.push_back(result_of(run.jobs[0], true, std::string(1000, 'x')));
  const std::string cut = build_orchestration_journal(run, kJournalChars);
  EXPECT_EQ(text::count_chars(cut), 6000u);
  EXPECT_TRUE(cut.starts_with("### [OK] scan"));
  EXPECT_TRUE(cut.ends_with("\u2026"));
  // The inner call measures the uncut journal, and that length then serves as the limit. A journal
  // exactly as long as its limit must not be cut.
  const std::string whole =
      build_orchestration_journal(run, text::count_chars(build_orchestration_journal(run, 100000)));
  EXPECT_FALSE(whole.ends_with("\u2026"));
}

TEST(Waves, SizeIsBoundedAndEachJobTalksInItsOwnConversation) {
  std::vector<OrchJobSpec> jobs;
  for (int i = 0; i < 10; ++i)
    jobs.push_back(job_of("j" + std::to_string(i), "l" + std::to_string(i)));
  OrchRun run = run_of("1a2b3c4d-0000-4000-8000-000000000000", jobs);
  EXPECT_EQ(select_wave_jobs(run, 4).size(), 4u);
  // The wave size is held between 1 and 8, so 0 still yields one job and 20 yields eight.
  EXPECT_EQ(select_wave_jobs(run, 0).size(), 1u);
  EXPECT_EQ(select_wave_jobs(run, 20).size(), 8u);
  const auto wave = select_wave_jobs(run, 2);
  EXPECT_EQ(wave[0].job_id, "j0");
  EXPECT_EQ(wave[1].label, "l1");
  // The conversation id is "orch-", the first eight characters of the run id, a dash and a fresh
  // UUID, which keeps jobs of one wave apart.
  EXPECT_TRUE(wave[0].conversation_id.starts_with("orch-1a2b3c4d-"));
  EXPECT_EQ(wave[0].conversation_id.size(), std::string("orch-1a2b3c4d-").size() + 36);
  EXPECT_NE(wave[0].conversation_id, wave[1].conversation_id);
  EXPECT_EQ(wave[0].prompt, build_orchestration_job_prompt(run, run.jobs[0]));
  EXPECT_EQ(wave[0].run_id, run.id);
  // Picking the ready jobs first and collecting them by hand respects the same size.
  EXPECT_EQ(collect_wave_pool_jobs(run, compute_ready_jobs(run), 2).size(), 2u);
  // Jobs in flight are not ready, so a second wave cannot start them again.
  run.in_flight_job_ids = {"j0", "j1", "j2", "j3", "j4", "j5", "j6", "j7", "j8", "j9"};
  EXPECT_TRUE(select_wave_jobs(run, 4).empty());
}

TEST(JobCompletion, OneResultPerJobAndTheLastOneClosesTheRun) {
  OrchRun run =
      run_of("r", {job_of("a", "scan", {}, "Scan"), job_of("b", "report", {"scan"}, "Report")});
  run.phases = {"Scan", "Report"};
  // The id is listed twice on purpose: recording its result must remove both entries.
  run.in_flight_job_ids = {"a", "a"};
  EXPECT_EQ(record_orchestration_job_result(run, "zz", {}).error(), "job not found: zz");
  // The failed job still counts as finished. The run moves on to the phase of the job that waited
  // for it, spends one unit of budget and keeps running.
  ASSERT_TRUE(record_orchestration_job_result(run, "a", {false, "bad", 5, "broke", {}}));
  EXPECT_TRUE(run.in_flight_job_ids.empty());
  EXPECT_EQ(run.current_phase, "Report");
  EXPECT_EQ(run.budget_spent, 1u);
  EXPECT_EQ(run.status, OrchStatus::Running);
  // The first result stands, and the refused one is neither stored nor charged to the budget.
  EXPECT_EQ(record_orchestration_job_result(run, "a", {}).error(), "job already completed");
  EXPECT_EQ(run.results.size(), 1u);

  run.status = OrchStatus::Cancelled;
  // A cancelled run still accepts results. This is the last one, so it closes the run, and the
  // earlier failure of job a makes it Failed instead of Cancelled.
  ASSERT_TRUE(record_orchestration_job_result(run, "b", {}));
  EXPECT_EQ(run.status, OrchStatus::Failed);
  EXPECT_EQ(run.current_phase, "Report");
  // The summary is rendered after the status is set, so it already shows the final one.
  EXPECT_NE(run.summary.find("- status: **failed**"), std::string::npos);
  EXPECT_EQ(run.budget_spent, 2u);

  OrchRun unphased = run_of("u", {job_of("a", "only")});
  unphased.phases.clear();
  // The count stops at the largest value; wrapping round to 0 would make a spent budget look
  // unused.
  unphased.budget_spent = UINT32_MAX;
  ASSERT_TRUE(record_orchestration_job_result(unphased, "a", {}));
  EXPECT_EQ(unphased.status, OrchStatus::Completed);
  // Without a phase list a finished run shows "Done", whereas the run above stayed on its last
  // phase.
  EXPECT_EQ(unphased.current_phase, "Done");
  EXPECT_EQ(unphased.budget_spent, UINT32_MAX);
}

// A run that can never reach its last result ends failed and says why, whenever that
// becomes clear: at its creation, after a result, after a retry. One that can go on, or
// waits on jobs in flight, stays running.
TEST(JobCompletion, ARunThatCanNeverGoOnEndsFailedAndSaysWhy) {
  // A run without jobs would never receive a result to close it, so creation has to do so.
  const OrchRun empty = create_orchestration_run(pack_with({}), "/w", "t", {}, {}, {});
  EXPECT_EQ(empty.status, OrchStatus::Failed);
  EXPECT_TRUE(empty.summary.starts_with("No job can run: the workflow has no jobs.\n\n"))
      << empty.summary;

  // Jobs b and c wait on each other and d waits on a label that no job has. Only a can ever run.
  OrchRun stuck = run_of("s", {job_of("a", "a"), job_of("b", "b", {"c"}), job_of("c", "c", {"b"}),
                               job_of("d", "d", {"nobody"})});
  EXPECT_FALSE(fail_stuck_run(stuck)) << "a is ready";
  // Job a is no longer ready now, but its result is still to come, so the run is not stuck yet.
  stuck.in_flight_job_ids = {"a"};
  EXPECT_FALSE(fail_stuck_run(stuck)) << "a is in flight";
  // Recording the last possible result makes the stuck check itself, with no separate call needed.
  ASSERT_TRUE(record_orchestration_job_result(stuck, "a", {}));
  EXPECT_EQ(stuck.status, OrchStatus::Failed);
  EXPECT_TRUE(stuck.summary.starts_with(
      "No job can run: these jobs wait on jobs that never finish: b, c, d.\n\n"))
      << stuck.summary;
  // The blocked jobs are named in the summary only; no results are made up for them.
  EXPECT_EQ(stuck.results.size(), 1u);

  // A retry finds it as stuck as before.
  reset_failed_jobs_for_retry(stuck);
  EXPECT_EQ(stuck.status, OrchStatus::Failed);
  // A cancelled run stays cancelled.
  stuck.status = OrchStatus::Cancelled;
  // The check acts on running runs and leaves a cancelled one alone, though its jobs are just as
  // blocked.
  EXPECT_FALSE(fail_stuck_run(stuck));
  EXPECT_EQ(stuck.status, OrchStatus::Cancelled);
}

}  // namespace
}  // namespace zelk::orchestration::testing

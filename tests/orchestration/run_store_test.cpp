// The run store: insertion order and eviction, lookups by id and prefix, the ready wave,
// the state changes, and the runs file it loads and saves.
#include "orchestration/run_store.h"

#include <gtest/gtest.h>

#include "orch_fixture.h"
#include "support/host_folders.h"
#include "support/temp_folder.h"

namespace zelk::orchestration::testing {
namespace {

namespace fs = std::filesystem;
using zelk::testing::read_file_bytes;
using zelk::testing::write_file_bytes;

std::vector<std::string> ids_of(const std::vector<const OrchRun*>& runs) {
  std::vector<std::string> ids;
  for (const auto* run : runs) ids.push_back(run->id);
  return ids;
}

std::vector<std::string> ready_labels(const OrchRun& run) {
  std::vector<std::string> labels;
  // The ready jobs are pointers into `run`, so the labels are copied out while it is alive.
  for (const auto* job : compute_ready_jobs(run)) labels.push_back(job->label);
  return labels;
}

TEST(RunStore, KeepsTheNewestTwentyFourAndReplacesInPlace) {
  OrchestrationRunStore store;
  // The store holds 24 runs, so the 25th insert pushes out the oldest, run-0, from both the order
  // and the map.
  for (int i = 0; i < 25; ++i) insert_orchestration_run(store, run_of("run-" + std::to_string(i)));
  EXPECT_EQ(store.order.size(), 24u);
  EXPECT_EQ(store.runs.size(), 24u);
  EXPECT_FALSE(find_orchestration_run(store, "run-0"));
  EXPECT_EQ(store.order.front(), "run-1");

  OrchRun replaced = run_of("run-5");
  replaced.target = "new";
  insert_orchestration_run(store, replaced);
  // The order now begins at run-1, which puts run-5 at index 4. Replacing a run keeps its place
  // and evicts nothing.
  EXPECT_EQ(store.order[4], "run-5");
  EXPECT_EQ(find_orchestration_run(store, "run-5")->target, "new");
  // The listing is newest first, while `runs_in_order` goes from the oldest on.
  EXPECT_EQ(ids_of(list_orchestration_runs(store)).front(), "run-24");
  EXPECT_EQ(ids_of(runs_in_order(store)).front(), "run-1");
}

TEST(RunStore, FindsByExactIdOrAPrefixOfAtLeastFourBytes) {
  OrchestrationRunStore store;
  insert_orchestration_run(store, run_of("1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d"));
  // A prefix may be written with all dashes in their places or with none. The last case has a dash
  // where the id has none, so it matches neither form.
  struct Case {
    const char* text;
    bool found;
  } cases[] = {
      {"1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d", true},
      {"  1a2b  ", true},                  // trimmed, then a prefix
      {"1a2", false},                      // three bytes
      {"1a2b3c4d5e6f", true},              // dashless
      {"1a2b3c4d-5e", true},               // dashes in their places
      {"3c4d", false},                     // a piece from the middle
      {"1a2b3c4d5e-6f", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_orchestration_run(store, c.text) != nullptr, c.found) << c.text;
  }
  // The lookup for changing a run accepts prefixes just as the read-only one does.
  EXPECT_TRUE(get_orchestration_run_mut(store, "1a2b"));
}

TEST(RunStore, ReadyWaveFollowsLabelsResultsAndJobsInFlight) {
  // Dependencies and finished work are matched by label, which is why two jobs here share the
  // label "twin".
  OrchRun run = run_of("r", {job_of("a", "scan"), job_of("b", "auth"),
                             job_of("c", "report", {"scan", "auth"}), job_of("d", "twin"),
                             job_of("e", "twin")});
  // Only report is held back, as neither of its dependencies has a result yet.
  EXPECT_EQ(ready_labels(run), (std::vector<std::string>{"scan", "auth", "twin", "twin"}));

  // Auth is in flight, so it is not offered again, and report must go on waiting for it.
  run.in_flight_job_ids = {"b"};
  run.results.push_back(result_of(run.jobs[0], false));
  run.results.push_back(result_of(run.jobs[3], true));
  // A failed dependency counts as finished; a label with a result stops its twin too.
  EXPECT_EQ(ready_labels(run), std::vector<std::string>{});
  run.results.push_back(result_of(run.jobs[1], true));
  // The results are pushed in directly, so the in-flight list has to be cleared by hand too.
  run.in_flight_job_ids.clear();
  EXPECT_EQ(ready_labels(run), std::vector<std::string>{"report"});
  run.results.push_back(result_of(run.jobs[2], true));

  // Only the failed result is dropped, leaving three of four. Scan becomes ready again, while
  // report keeps its earlier result and is not repeated.
  reset_failed_jobs_for_retry(run);
  EXPECT_EQ(run.status, OrchStatus::Running);
  EXPECT_EQ(ready_labels(run), std::vector<std::string>{"scan"});
  EXPECT_EQ(run.results.size(), 3u);

  // The ready list points into a temporary run, so it may be used only within this expression.
  EXPECT_TRUE(compute_ready_jobs(run_of("empty")).empty());
  EXPECT_EQ(summarize_orchestration_run(run_of("empty")), "P \u00b7 0/0 jobs \u00b7 agents 0/6");
}

TEST(RunStore, MarkCancelAndSummary) {
  OrchRun run = run_of("r", {job_of("a", "scan"), job_of("b", "auth")});
  // Starting from a finished status shows that marking jobs in flight sets the run back to
  // Running.
  run.status = OrchStatus::Completed;
  mark_jobs_in_flight(run, {"a", "b", "a"});
  // The repeated id is added once, and the order of first mention is kept.
  EXPECT_EQ(run.in_flight_job_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(run.status, OrchStatus::Running);
  EXPECT_EQ(summarize_orchestration_run(run),
            "P \u00b7 0/2 jobs \u00b7 agents 0/6 \u00b7 2 in-flight");
  run.status = OrchStatus::Completed;
  // Marking a job that is already in flight adds nothing to the list but still sets the status.
  mark_jobs_in_flight(run, {"a"});
  EXPECT_EQ(run.in_flight_job_ids.size(), 2u);
  EXPECT_EQ(run.status, OrchStatus::Running);

  cancel_orchestration_run(run);
  EXPECT_EQ(run.status, OrchStatus::Cancelled);
  // Cancelling also empties the in-flight list, so no job still appears to be running.
  EXPECT_TRUE(run.in_flight_job_ids.empty());
}

class RunsFileOnDisk : public ::testing::Test {
 protected:
  zelk::testing::TempFolder folder;
  // Must stay below `folder`: members are initialised in order of declaration, and this one reads
  // the folder's path.
  fs::path file = runs_file_path(folder.path());
};

TEST_F(RunsFileOnDisk, SavesInInsertionOrderAndLoadsWithRunningRunsDemoted) {
  OrchestrationRunStore store;
  OrchRun running = run_of("A");
  running.in_flight_job_ids = {"x"};
  OrchRun done = run_of("B");
  done.status = OrchStatus::Completed;
  OrchRun pending = run_of("C");
  pending.status = OrchStatus::Pending;
  for (auto* run : {&running, &done, &pending}) insert_orchestration_run(store, *run);
  ASSERT_TRUE(save_orchestration_runs(store, folder.path()));
  // Comparing positions in the raw text checks the order in the file itself, apart from what
  // loading makes of it.
  EXPECT_LT(read_file_bytes(file).find("\"A\""), read_file_bytes(file).find("\"C\""));

  OrchestrationRunStore loaded = load_orchestration_runs(folder.path());
  EXPECT_EQ(loaded.order, (std::vector<std::string>{"A", "B", "C"}));
  const OrchRun& demoted = loaded.runs.at("A");
  // A run that was running when saved loads as cancelled with nothing in flight. Completed and
  // pending runs keep their status.
  EXPECT_EQ(demoted.status, OrchStatus::Cancelled);
  EXPECT_TRUE(demoted.in_flight_job_ids.empty());
  // The note is appended after a newline to whatever summary there was; here the summary was
  // empty, so the newline comes first.
  EXPECT_EQ(demoted.summary, "\n[demoted running \u2192 cancelled on host restart; journal kept]");
  // The demotion counts as a change and gets a new timestamp, unlike the untouched pending run
  // below.
  EXPECT_NE(demoted.updated_at, running.updated_at);
  EXPECT_EQ(loaded.runs.at("B").status, OrchStatus::Completed);
  EXPECT_EQ(loaded.runs.at("C").status, OrchStatus::Pending);
  EXPECT_EQ(loaded.runs.at("C").updated_at, pending.updated_at);
}

TEST_F(RunsFileOnDisk, ThirtyStoredRunsLoadWholeAndTheNextInsertTrims) {
  std::vector<OrchRun> runs;
  for (int i = 0; i < 30; ++i) runs.push_back(run_of("run-" + std::to_string(i)));
  std::vector<const OrchRun*> pointers;
  for (const auto& run : runs) pointers.push_back(&run);
  // The file is written directly because inserting thirty runs into a store would already trim
  // them to 24.
  write_file_bytes(file, runs_file_text(pointers));
  OrchestrationRunStore store = load_orchestration_runs(folder.path());
  EXPECT_EQ(store.order.size(), 30u);
  insert_orchestration_run(store, run_of("new"));
  EXPECT_EQ(store.order.size(), 24u);
  // Loading trims nothing. The insert makes 31 runs and drops the oldest seven, run-0 to run-6.
  EXPECT_EQ(store.order.front(), "run-7");
}

TEST_F(RunsFileOnDisk, AnUnreadableFileIsKeptAsideBeforeTheNextSave) {
  // This is valid JSON, but its run lacks nearly all its fields, which is enough to make the whole
  // file unreadable.
  const std::string damaged = R"({"runs":[{"id":"precious"}]})";
  write_file_bytes(file, damaged);
  OrchestrationRunStore store = load_orchestration_runs(folder.path());
  EXPECT_TRUE(store.runs.empty());
  insert_orchestration_run(store, run_of("fresh"));
  ASSERT_TRUE(save_orchestration_runs(store, folder.path()));

  fs::path aside = file;
  aside += ".unreadable-1";
  // The damaged file is kept byte for byte, so the save that follows cannot destroy the only copy.
  EXPECT_EQ(read_file_bytes(aside), damaged);
  EXPECT_NE(read_file_bytes(file).find("\"fresh\""), std::string::npos);
  // A second damaged file takes the next free name.
  write_file_bytes(file, "not json");
  // No save comes after this, which shows that loading itself sets the file aside.
  load_orchestration_runs(folder.path());
  fs::path second = file;
  second += ".unreadable-2";
  EXPECT_EQ(read_file_bytes(second), "not json");
  EXPECT_TRUE(load_orchestration_runs(folder.path()).runs.empty());
}

TEST_F(RunsFileOnDisk, AMissingFileLoadsEmptyAndAFailedSaveAnswersTheError) {
  // A missing file is the normal state before the first save and not a failure.
  EXPECT_TRUE(load_orchestration_runs(folder.path()).runs.empty());
  // A plain file stands where the save needs a folder, so the runs file cannot be created beneath
  // it.
  write_file_bytes(folder.path() / "blocked", "a file where the folder should be");
  auto saved = save_orchestration_runs(OrchestrationRunStore{}, folder.path() / "blocked");
  EXPECT_FALSE(saved);
}

}  // namespace
}  // namespace zelk::orchestration::testing

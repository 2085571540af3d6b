// agent_orchestration_run_wave with a stand-in for the child turns: waves run their jobs at
// once, acceptance commands judge them, the last wave writes the report, a child past its
// deadline is cancelled before its time-out is recorded, and two waves never share a job.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>

#include "agent_fixture.h"
#include "agent_state/turn_stop.h"
#include "orchestration/run_store.h"
#include "runtime/files.h"
#include "support/host_folders.h"
#include "support/wait.h"

namespace zelk::agent::testing {
namespace {

using namespace std::chrono_literals;
using zelk::testing::read_file_bytes;
using zelk::testing::wait_until;
using zelk::testing::write_file_bytes;

// Answers each job like a finished child turn; `hold` keeps every child waiting until it
// is released or stopped.
struct FakeChildren {
  // Guards the fields below it except stopped_children, which is atomic because run raises it
  // after the lock has been given up.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<turn::PoolJob> started;
  // roots[i] belongs to started[i]: run appends to both under one lock, so a test can look up the
  // root that a given child received.
  std::vector<std::optional<std::string>> roots;
  // Counts children between their entry into run and the end of their wait. Held children stay
  // counted, so a test that sees 2 here knows both are inside run at the same moment.
  std::size_t running = 0;
  std::size_t most_at_once = 0;
  // Set this before the wave is launched or after it has answered, because the tests write it
  // without taking the mutex.
  bool hold = false;
  // Stays true once release has run. Later children of the same test therefore pass straight
  // through even though hold is still true, which lets a second wave finish without any further
  // step.
  bool released = false;
  std::atomic<int> stopped_children{0};

  // Records the job first, then waits if the test asked for it, then answers. The wait ends on
  // release or on the stop token, whichever comes first. The token has no link to the condition
  // variable, so the loop wakes every 5 ms to look at it.
  json run(const turn::PoolJob& job, const std::optional<std::string>& root,
           const runtime::CancellationToken& stop) {
    {
      // The lock must be a unique_lock: wait_for gives it up while sleeping, and without that a
      // second child could not enter and running would stay at 1.
      std::unique_lock lock(mutex);
      started.push_back(job);
      roots.push_back(root);
      most_at_once = std::max(most_at_once, ++running);
      changed.notify_all();
      while (hold && !released && !stop.cancelled()) changed.wait_for(lock, 5ms);
      --running;
    }
    // The token is read again after the wait, so it outranks a release: a child that is both
    // released and cancelled answers as cancelled.
    if (stop.cancelled()) {
      // The child winds down only now; its time-out must not be recorded before this.
      ++stopped_children;
      return {{"job_id", job.job_id}, {"success", false}, {"output", "cancelled"}};
    }
    // The output carries the job's label, so a test can follow one child's text into the run's
    // results, the next job's prompt and the journal.
    return {{"job_id", job.job_id},
            {"success", true},
            {"output", "findings of " + job.label},
            {"duration_ms", 7},
            {"error", nullptr},
            {"stop_reason", "completed"},
            {"child_finished", true},
            {"conversation_id", job.conversation_id}};
  }
  // Takes the lock to set the flag, so a child cannot miss it between testing the loop condition
  // and going to sleep.
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

class OrchestrationWave : public AgentTest {
 protected:
  // The hook replaces the real child turn on the fixture's context, so the base set-up has to come
  // first. The lambda holds this, and children_ is a member, so both must outlive any wave still
  // running. GoogleTest builds a new fixture for each test, which gives every test fresh counters
  // and flags.
  void SetUp() override {
    AgentTest::SetUp();
    ctx_.turn.run_nested_job = [this](const turn::PoolJob& job, const turn::NestedJobParent&,
                                      const std::optional<std::string>& root,
                                      const runtime::CancellationToken& stop) {
      return children_.run(job, root, stop);
    };
  }
  // Starts a run of the given pack and returns its full id. An empty root leaves the
  // workspace_root key out altogether instead of sending an empty text.
  std::string start(const std::string& pack, const std::string& root = "") {
    json args = {{"template_id", pack}};
    if (!root.empty()) args["workspace_root"] = root;
    return ok("agent_orchestration_start", args)["run"]["id"];
  }
  std::filesystem::path runs_file() const {
    return orchestration::runs_file_path(ctx_.state->orchestration_dir);
  }
  // A folder where the runs file was: every save fails until allow_saves puts the file back.
  void refuse_saves() {
    // The file has to move away before the folder can take its name. Moving rather than deleting
    // it keeps the bytes, so a test can later compare the file with what it held before.
    std::filesystem::rename(runs_file(), kept_file());
    std::filesystem::create_directory(runs_file());
  }
  void allow_saves() {
    std::filesystem::remove(runs_file());
    std::filesystem::rename(kept_file(), runs_file());
  }
  // Lies beside the runs file, so both renames stay within one folder.
  std::filesystem::path kept_file() const { return runs_file().parent_path() / "kept-runs.json"; }
  // Two children of the first wave running, held.
  std::future<protocol::Answer> held_wave(const std::string& id) {
    // Set before the thread starts, so that neither child can slip through before the hold is in
    // place.
    children_.hold = true;
    // The id is captured by value because this helper returns while the wave is still running. The
    // thread uses call and not ok, since the tests that use this helper expect the wave to answer
    // with an error.
    auto wave = std::async(std::launch::async, [this, id] {
      return call("agent_orchestration_run_wave", {{"id", id}});
    });
    // EXPECT is used because ASSERT needs a function that returns void. If the wait fails, the
    // test goes on with the future it was given.
    EXPECT_TRUE(wait_until([&] {
      std::lock_guard lock(children_.mutex);
      return children_.running == 2;
    }));
    return wave;
  }
  FakeChildren children_;
};

TEST_F(OrchestrationWave, RunsAPackToItsEndAndWritesTheReport) {
  // This root differs from the one passed to the second wave, so the later check on roots[2] shows
  // that the wave's own argument is the one the child receives.
  const std::string id = start("security-quick", "/nowhere");
  children_.hold = true;
  auto first_wave = std::async(std::launch::async, [&] {
    // The first eight characters of the id are enough to find the run.
    return ok("agent_orchestration_run_wave", {{"id", id.substr(0, 8)}});
  });
  // Both jobs of the first wave run at the same time.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(children_.mutex);
    return children_.running == 2;
  }));
  // Both children are known to be waiting here, so the release lets them finish together. The wave
  // cannot answer before this point.
  children_.release();
  const json first = first_wave.get();
  EXPECT_EQ(first["note"],
            "Each job used an isolated conversation_id; journal merged on complete.");
  EXPECT_EQ(first["parallel"], true);
  // The report job has not run yet, so there is no page to name.
  EXPECT_EQ(first["report_path"], nullptr);
  ASSERT_EQ(first["outcomes"].size(), 2u);
  EXPECT_EQ(first["run"]["results"].size(), 2u);
  EXPECT_EQ(first["run"]["results"][0]["output"], "findings of scan:secrets");
  EXPECT_TRUE(first["run"]["in_flight_job_ids"].empty());
  // The wave has answered, so started is read without the lock from here on.
  ASSERT_EQ(children_.started.size(), 2u);
  // A child's conversation id begins with the first eight characters of the run's id, and the rest
  // has to differ between jobs, as the next check shows. A shared id would mix two children's
  // messages.
  EXPECT_TRUE(children_.started[0].conversation_id.starts_with("orch-" + id.substr(0, 8) + "-"));
  EXPECT_NE(children_.started[0].conversation_id, children_.started[1].conversation_id);

  const json second =
      ok("agent_orchestration_run_wave", {{"id", id}, {"workspace_root", folder_.path().string()}});
  // Two jobs from the first wave plus one now: the report job became ready only after both scans
  // had results.
  ASSERT_EQ(children_.started.size(), 3u);
  EXPECT_EQ(children_.started[2].label, "report:security");
  // The outputs of earlier jobs reach a dependent job through its prompt, under the journal
  // heading with their label and phase.
  EXPECT_NE(children_.started[2].prompt.find("## Prior journal\n### [OK] scan:secrets (Scan)\n"
                                             "findings of scan:secrets"),
            std::string::npos);
  EXPECT_EQ(children_.roots[2], folder_.path().string());
  const std::string page_path = (folder_.path() / ".morvek" / "report" / "index.html").string();
  EXPECT_EQ(second["report_path"], page_path);
  EXPECT_NE(read_file_bytes(page_path).find("<b>completed</b>"), std::string::npos);
  EXPECT_EQ(second["run"]["status"], "completed");
  EXPECT_TRUE(second["run"]["summary"].get<std::string>().starts_with("# Orchestration"));

  // A wave on a finished run is an answer and not an error. Comparing the whole object also shows
  // that no run or report_path key is sent in this case.
  const json done = ok("agent_orchestration_run_wave", {{"id", id}});
  EXPECT_EQ(done, (json{{"note", "run not active"},
                        {"outcomes", json::array()},
                        {"run_id", id},
                        {"status", "completed"}}));
}

TEST_F(OrchestrationWave, NoReadyJobsAnswersThePhaseLineUnderTheIdAsGiven) {
  const std::string id = start("codebase-audit");
  const std::string first_job = ok("agent_orchestration_get", {{"id", id}})["jobs"][0]["id"];
  // Marking the first job by hand takes it out of the ready set without starting a child. The
  // other two jobs are not ready either, so the line reads 0/3 jobs with 1 in-flight.
  ok("agent_orchestration_mark_inflight", {{"id", id}, {"job_id", first_job}});
  // The six-character prefix comes back unchanged as run_id; it is not widened to the full id.
  const json answer = ok("agent_orchestration_run_wave", {{"id", id.substr(0, 6)}});
  EXPECT_EQ(answer,
            (json{{"note", "no ready jobs"},
                  {"outcomes", json::array()},
                  {"phase_line", "Scan \u00b7 0/3 jobs \u00b7 agents 0/8 \u00b7 1 in-flight"},
                  {"run_id", id.substr(0, 6)},
                  {"status", "running"}}));
  EXPECT_TRUE(children_.started.empty());
}

TEST_F(OrchestrationWave, TwoWavesStartedTogetherNeverRunOneJobTwice) {
  const std::string id = start("security-quick");
  children_.hold = true;
  auto first = std::async(std::launch::async, [&] {
    return ok("agent_orchestration_run_wave", {{"id", id}});
  });
  // The second call must wait for this. If it came first, it could take the jobs itself and block
  // this thread on the held children, with nobody left to release them.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(children_.mutex);
    return children_.running == 2;
  }));
  // Answers while the first wave is still held, so a wave does not wait for another one to end.
  // The two jobs already in flight are simply not ready for it.
  const json second = ok("agent_orchestration_run_wave", {{"id", id}});
  EXPECT_EQ(second["note"], "no ready jobs");
  children_.release();
  EXPECT_EQ(first.get()["run"]["results"].size(), 2u);
  std::set<std::string> jobs;
  for (const auto& job : children_.started) jobs.insert(job.job_id);
  // The set drops repeats: had one job been started twice, there would be three starts but two
  // ids, and the sizes would differ.
  EXPECT_EQ(jobs.size(), children_.started.size());
}

TEST_F(OrchestrationWave, AChildPastItsDeadlineIsStoppedBeforeItsTimeOutIsRecorded) {
  // Shortens the real wait to 100 ms. The recorded text and duration still speak of the fixed
  // limit, 1800 s or 1800000 ms, which is why the checks below do not mention 100.
  ASSERT_EQ(::setenv("ZELK_ORCHESTRATION_JOB_TIMEOUT_MS", "100", 1), 0);
  const std::string id = start("codebase-audit");
  children_.hold = true;
  // Nothing releases the child here, so the stop token is its only way out of the wait.
  const json answer = ok("agent_orchestration_run_wave", {{"id", id}});
  // The child raises this count only after it has seen the cancellation. A value of 1 by the time
  // the wave answers shows that the wave waited for the child to leave; recording the time-out at
  // once could have left it at 0.
  EXPECT_EQ(children_.stopped_children.load(), 1);
  ASSERT_EQ(answer["outcomes"].size(), 1u);
  const json& outcome = answer["outcomes"][0];
  EXPECT_EQ(outcome["error"], "subagent timed out after 1800s");
  EXPECT_EQ(outcome["duration_ms"], 1800000);
  EXPECT_EQ(outcome["success"], false);
  EXPECT_EQ(outcome["run_id"], id);
  EXPECT_EQ(outcome["label"], "scan:paths");
  const json& result = answer["run"]["results"][0];
  EXPECT_EQ(result["success"], false);
  EXPECT_EQ(result["duration_ms"], 1800000);
  EXPECT_EQ(result["error"], "subagent timed out after 1800s");
  // A failed result counts as finished: the next wave runs the dependent job.
  children_.hold = false;
  // The hold is off, so this child answers at once and stays well inside the 100 ms still in
  // force.
  ok("agent_orchestration_run_wave", {{"id", id}});
  EXPECT_EQ(children_.started.back().label, "deepen:evidence");
}

// A normal close stops the children as a SIGKILL would have: nothing is recorded, so the jobs
// stay in flight and the next start cancels the run with its note instead of failing it.
TEST_F(OrchestrationWave, AHostStoppingMidWaveLeavesItsJobsInFlight) {
  // Replaces the hook from SetUp. This child ignores its own token and waits for the host's stop,
  // with 20 s as a bound so that a missing stop fails the test instead of hanging it.
  ctx_.turn.run_nested_job = [this](const turn::PoolJob& job, const turn::NestedJobParent&,
                                    const std::optional<std::string>&,
                                    const runtime::CancellationToken&) {
    {
      // held_wave polls this count until it reaches 2, so the replacement hook has to raise it as
      // well.
      std::lock_guard lock(children_.mutex);
      ++children_.running;
    }
    // A child turn ends when the host's stop cancels it.
    EXPECT_TRUE(ctx_.state->host_stop.wait_for(20s));
    return json{{"job_id", job.job_id},
                {"success", false},
                {"output", ""},
                {"stop_reason", "cancelled"},
                {"child_finished", false},
                {"error", "child stopped with stop_reason=cancelled — job incomplete"}};
  };
  const std::string id = start("security-quick");
  auto wave = held_wave(id);
  // Taken while both jobs are marked in flight. The equal bytes at the end show that stopping
  // wrote neither results nor a new status.
  const std::string file_mid_wave = read_file_bytes(runs_file());
  agent_state::stop_all_turns(*ctx_.state);
  const auto answer = wave.get();
  ASSERT_FALSE(answer) << answer->dump();
  EXPECT_EQ(answer.error().text, "host stopping: the wave's jobs stay in flight");
  // The table in memory agrees with the file: both jobs are still in flight after the wave has
  // answered.
  EXPECT_EQ(ok("agent_orchestration_get", {{"id", id}})["in_flight_job_ids"].size(), 2u);
  EXPECT_EQ(read_file_bytes(runs_file()), file_mid_wave);

  // Loads the same folder again, as the next start would. The loader is what turns the running run
  // into a cancelled one, clears its in-flight jobs and adds the note to its summary.
  const auto next = orchestration::load_orchestration_runs(ctx_.state->orchestration_dir);
  const orchestration::OrchRun& run = next.runs.at(id);
  EXPECT_EQ(run.status, orchestration::OrchStatus::Cancelled);
  EXPECT_TRUE(run.results.empty());
  EXPECT_TRUE(run.in_flight_job_ids.empty());
  EXPECT_TRUE(run.summary.ends_with("[demoted running → cancelled on host restart; journal kept]"));
}

// A wave whose save fails answers the system's text and keeps only what the file holds.
TEST_F(OrchestrationWave, AWaveKeepsNothingItCouldNotSave) {
  const std::string id = start("security-quick");
  const json before = ok("agent_orchestration_get", {{"id", id}});
  refuse_saves();
  EXPECT_EQ(error("agent_orchestration_run_wave", {{"id", id}}), "Is a directory (os error 21)");
  // The in-flight marks are saved before any child starts, so a failed save means no work was
  // begun that the file does not know about.
  EXPECT_TRUE(children_.started.empty());
  // The marks made in memory are taken back too, otherwise the jobs would look busy with no child
  // working on them.
  EXPECT_EQ(ok("agent_orchestration_get", {{"id", id}}), before);
  allow_saves();

  // The jobs were marked in flight and saved; their results cannot be.
  auto wave = held_wave(id);
  const json mid_wave = ok("agent_orchestration_get", {{"id", id}});
  EXPECT_EQ(mid_wave["in_flight_job_ids"].size(), 2u);
  // Read before refuse_saves, because after that the path names a folder.
  const std::string file_mid_wave = read_file_bytes(runs_file());
  refuse_saves();
  // The children finish normally; it is the save of their results that fails. The error therefore
  // comes from the end of the wave and not from its start.
  children_.release();
  const auto answer = wave.get();
  ASSERT_FALSE(answer) << answer->dump();
  EXPECT_EQ(answer.error().text, "Is a directory (os error 21)");
  allow_saves();
  // The results are dropped and both jobs stay in flight, exactly as the file has them.
  // allow_saves has to run first, since the next line reads the file itself.
  EXPECT_EQ(ok("agent_orchestration_get", {{"id", id}}), mid_wave);
  EXPECT_EQ(read_file_bytes(runs_file()), file_mid_wave);
}

TEST_F(OrchestrationWave, AcceptanceCommandsJudgeTheJobs) {
  // The pack lies in the workspace's own workflow folder, so start needs the root to find it. The
  // three jobs cover a command that passes, one that fails, and no command.
  write_file_bytes(folder_.path() / ".zelk" / "workflows" / "checked.json", R"({
    "id": "checked", "title": "Checked", "subtitle": "s", "max_concurrent": 3,
    "jobs": [
      {"phase": "Build", "label": "pass", "subagent": "Verify", "prompt": "p",
       "verify": "test -d sub && echo fine", "verify_cwd": null},
      {"phase": "Build", "label": "fail", "subagent": "Verify", "prompt": "p",
       "verify": "echo nope; exit 3"},
      {"phase": "Build", "label": "plain", "subagent": "Verify", "prompt": "p"}
    ]})");
  // The first command tests for this folder by a relative path, so it passes only when it runs in
  // the workspace root, which is where a null verify_cwd puts it.
  std::filesystem::create_directories(folder_.path() / "sub");
  const std::string root = folder_.path().string();
  const std::string id = start("checked", root);
  const json wave = ok("agent_orchestration_run_wave", {{"id", id}, {"workspace_root", root}});
  const json& outcomes = wave["outcomes"];
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0]["success"], true);
  // echo prints "fine" and a line break; the tail is kept without the break.
  EXPECT_EQ(outcomes[0]["verify"], (json{{"command", "test -d sub && echo fine"},
                                         {"exit_code", 0},
                                         {"output_tail", "fine"},
                                         {"passed", true}}));
  EXPECT_EQ(outcomes[1]["success"], false);
  EXPECT_EQ(outcomes[1]["error"],
            "child turn finished; the produced code does not meet the acceptance command. "
            "acceptance command failed (exit 3): nope");
  EXPECT_FALSE(outcomes[2].contains("verify"));

  const json& results = wave["run"]["results"];
  EXPECT_EQ(results[0]["verify"]["exit_code"], 0);
  EXPECT_EQ(results[1]["verify"]["exit_code"], 3);
  EXPECT_EQ(results[1]["success"], false);
  // One failed job out of three is enough to fail the run, and the report page is still written.
  EXPECT_EQ(wave["run"]["status"], "failed");
  const std::string page = read_file_bytes(wave["report_path"].get<std::string>());
  EXPECT_NE(page.find("<h3>fail acceptance output</h3>\n<pre>nope</pre>"), std::string::npos);

  const json retried = ok("agent_orchestration_retry", {{"id", id}});
  // Retry removes the failed result alone: 3 results less 1 leaves 2, so the jobs that passed are
  // not run again.
  EXPECT_EQ(retried["results"].size(), 2u);
  const json ready = ok("agent_orchestration_ready", {{"id", id}});
  ASSERT_EQ(ready["ready"].size(), 1u);
  EXPECT_EQ(ready["ready"][0]["job"]["label"], "fail");

  // Without a workspace root no command runs: the child's own verdict stands.
  const json again = ok("agent_orchestration_run_wave", {{"id", id}});
  EXPECT_EQ(again["outcomes"][0]["success"], true);
  EXPECT_FALSE(again["outcomes"][0].contains("verify"));
}

TEST_F(OrchestrationWave, APassingCommandDoesNotHideAnUnfinishedChild) {
  write_file_bytes(folder_.path() / ".zelk" / "workflows" / "one.json",
                   R"({"id":"one","title":"One","subtitle":"s","jobs":[{"phase":"P","label":"l",)"
                   R"("subagent":"Verify","prompt":"p","verify":"true"}]})");
  // The child says it failed and did not finish, while the command "true" exits with 0, so the two
  // verdicts disagree on purpose.
  ctx_.turn.run_nested_job = [](const turn::PoolJob& job, const turn::NestedJobParent&,
                                const std::optional<std::string>&,
                                const runtime::CancellationToken&) {
    return json{{"job_id", job.job_id},
                {"success", false},
                {"output", "half"},
                {"stop_reason", "max_rounds"},
                {"child_finished", false}};
  };
  const std::string root = folder_.path().string();
  const std::string id = start("one", root);
  const json wave = ok("agent_orchestration_run_wave", {{"id", id}, {"workspace_root", root}});
  // The command decides success, and the error field still tells that the child ran out of rounds.
  // A reader of the outcome must therefore not take a filled error as a failure.
  EXPECT_EQ(wave["outcomes"][0]["success"], true);
  EXPECT_EQ(wave["outcomes"][0]["error"],
            "passed acceptance, but child turn did not finish (stop_reason=max_rounds)");
  EXPECT_EQ(wave["run"]["status"], "completed");
}

}  // namespace
}  // namespace zelk::agent::testing

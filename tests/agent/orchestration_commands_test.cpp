// The orchestration commands over the agent host state's run store: runs started from packs,
// shown, changed, reported and saved, and their argument and lookup errors.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent_fixture.h"
#include "orchestration/run_store.h"
#include "runtime/files.h"
#include "support/host_folders.h"

namespace zelk::agent::testing {
namespace {

using zelk::testing::read_file_bytes;

// Takes orchestration runs through their whole life by command: start, mark in flight, complete,
// retry, cancel and export. Every test starts from the small security template, whose run has two
// scan jobs and then a third job. The runs live in the host state and also in a file, so tests
// compare the command answers with the raw file to see that both agree, above all after a refusal
// or a failed save.
class OrchestrationCommands : public AgentTest {
 protected:
  // Keys in `extra` replace the defaults or add to them, so a test names only what matters to it.
  json start(const json& extra = json::object()) {
    json args = {{"template_id", "security-quick"}, {"target", "auth"}};
    args.update(extra);
    return ok("agent_orchestration_start", args);
  }
  // Raw bytes are compared, so even a rewrite with slightly different content would show.
  std::string runs_file() {
    return read_file_bytes(orchestration::runs_file_path(ctx_.state->orchestration_dir));
  }
};

TEST_F(OrchestrationCommands, StartAnswersTheRunAndItsFirstReadyJobsAndSavesIt) {
  const json started = start({{"budget", 3},
                              {"chain", {"pr-review", 7, "deep-research"}},
                              {"conversation_id", ""},
                              {"workspace_root", "/w"}});
  EXPECT_EQ(
      started["note"],
      "Win runs ready-wave jobs in parallel (isolated conversation_id each; max 4 concurrent).");
  const json& run = started["run"];
  EXPECT_EQ(run["status"], "running");
  EXPECT_EQ(run["jobs"].size(), 3u);
  EXPECT_EQ(run["budget_total"], 3);
  EXPECT_EQ(run["max_concurrent"], 2);
  EXPECT_EQ(run["display_name"], "Security quick pass \u00b7 auth");
  EXPECT_EQ(run["workspace_path"], "/w");
  EXPECT_EQ(run["conversation_id"], "");
  // The 7 in the chain is dropped without an error, and the names around it keep their order.
  EXPECT_EQ(run["chain_remaining"], (json{"pr-review", "deep-research"}));
  EXPECT_EQ(run["jobs"][0]["prompt"],
            "Workspace: /w\nTarget: auth\nSkim for secrets, tokens, and credential leakage. "
            "Read-only.");
  // Only the two scan jobs of the three are ready at the start.
  ASSERT_EQ(started["ready"].size(), 2u);
  EXPECT_EQ(started["ready"][1]["job"]["label"], "scan:auth");
  EXPECT_TRUE(started["ready"][0]["prompt"].get<std::string>().starts_with(
      "[orchestration:security-quick job:scan:secrets subagent:Explore phase:Scan]\n"));
  EXPECT_NE(runs_file().find(run["id"].get<std::string>()), std::string::npos);

  // Without a workspace the run works in ".", under the default target.
  const json plain = ok("agent_orchestration_start", {{"templateId", " PR-Review "}});
  // The template name is matched after trimming and without regard to case, and the camel-case key
  // works as well.
  EXPECT_EQ(plain["run"]["workspace_path"], ".");
  EXPECT_EQ(plain["run"]["target"], "(workspace)");
  // A conversation id that was not sent is null, while the empty one sent above stays an empty
  // text.
  EXPECT_EQ(plain["run"]["conversation_id"], nullptr);
  EXPECT_EQ(plain["ready"].size(), 1u);
}

TEST_F(OrchestrationCommands, MissingArgumentsAndUnknownNamesChangeNothing) {
  const std::string id = start()["run"]["id"];
  const std::string job = ok("agent_orchestration_get", {{"id", id}})["jobs"][0]["id"];
  // Taken after the one good start, so any save made by a refused command below would have to
  // reproduce these bytes to go unseen.
  const std::string before = runs_file();
  struct Case {
    const char* cmd;
    json args;
    std::string error;
  } cases[] = {
      {"agent_orchestration_start", json::object(), "template_id required"},
      {"agent_orchestration_start", {{"template_id", 5}}, "template_id required"},
      {"agent_orchestration_start", {{"template_id", "Nope"}}, "unknown template: Nope"},
      {"agent_orchestration_start",
       {{"template_id", "security-quick"}, {"target", std::string(4097, 't')}},
       "target exceeds 4096 byte limit"},
      {"agent_orchestration_get", {{"id", 12}}, "id required"},
      {"agent_orchestration_get", {{"id", id.substr(0, 3)}}, "run not found: " + id.substr(0, 3)},
      {"agent_orchestration_ready", {{"run_id", "zzzzzzzz"}}, "run not found: zzzzzzzz"},
      {"agent_orchestration_job_prompt", {{"id", id}}, "job_id required"},
      {"agent_orchestration_job_prompt", {{"id", id}, {"job_id", "x"}}, "job not found: x"},
      {"agent_orchestration_mark_inflight", {{"id", id}}, "job_ids required"},
      {"agent_orchestration_mark_inflight",
       {{"id", id}, {"job_ids", json::array({1})}, {"job_id", job}},
       "job_ids required"},
      {"agent_orchestration_complete_job", {{"id", id}}, "job_id required"},
      {"agent_orchestration_complete_job", {{"id", id}, {"jobId", "x"}}, "job not found: x"},
      {"agent_orchestration_retry", json::object(), "id required"},
      {"agent_orchestration_cancel", {{"runId", "nope"}}, "run not found: nope"},
      {"agent_orchestration_export", json::object(), "id required"},
      {"agent_orchestration_run_wave", json::object(), "declined: agent_orchestration_run_wave"},
  };
  // Two rows are easy to misread. A three-character start of a real id is too short to find the
  // run, though eight characters do in a later test. A `job_ids` array with no text in it is
  // refused even beside a valid `job_id`, so there is no falling back from one key to the other.
  for (const auto& c : cases) EXPECT_EQ(error(c.cmd, c.args), c.error) << c.cmd << c.args;
  EXPECT_EQ(runs_file(), before);
  // The count covers the runs in memory, which the file comparison alone would not.
  EXPECT_EQ(ok("agent_orchestration_list_runs").size(), 1u);
}

TEST_F(OrchestrationCommands, ATargetOfTheLimitIsTakenWhole) {
  // The limit is inclusive: 4096 bytes pass here, and 4097 are refused in the test above.
  const std::string target(4096, 't');
  EXPECT_EQ(start({{"target", target}})["run"]["target"], target);
}

// A change the runs file cannot take is answered with the system's text and is not kept: the
// next start would not bring it back.
TEST_F(OrchestrationCommands, AChangeThatCannotBeSavedIsAnsweredAndNotKept) {
  const json run = start()["run"];
  const std::string id = run["id"];
  const std::string job = run["jobs"][0]["id"];
  ok("agent_orchestration_mark_inflight", {{"id", id}, {"job_id", job}});
  // One job has to fail first, so that the retry below has something to redo and fails only at the
  // save.
  ok("agent_orchestration_complete_job",
     {{"id", id}, {"job_id", job}, {"success", false}, {"error", "boom"}});
  const json before = ok("agent_orchestration_list_runs");
  const std::string file_before = runs_file();
  // A folder where the runs file was: every save now fails.
  const auto file = orchestration::runs_file_path(ctx_.state->orchestration_dir);
  // The file has to go first, because a directory cannot be created over an existing file.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);

  const json changes[][2] = {
      {"agent_orchestration_start", {{"template_id", "pr-review"}}},
      {"agent_orchestration_mark_inflight", {{"id", id}, {"job_id", run["jobs"][1]["id"]}}},
      {"agent_orchestration_complete_job", {{"id", id}, {"job_id", run["jobs"][1]["id"]}}},
      {"agent_orchestration_retry", {{"id", id}}},
      {"agent_orchestration_cancel", {{"id", id}}},
  };
  for (const auto& [cmd, args] : changes) {
    EXPECT_EQ(error(cmd.get<std::string>(), args), "Is a directory (os error 21)") << cmd;
    // Checked after every change, so a change that was wrongly kept is reported beside the command
    // that made it.
    EXPECT_EQ(ok("agent_orchestration_list_runs"), before) << cmd;
  }
  std::filesystem::remove(file);
  EXPECT_EQ(ok("agent_orchestration_cancel", {{"id", id}})["status"], "cancelled");
  // Saving works again, and the file holds one run: the refused pr-review start did not slip in
  // with this later save.
  EXPECT_EQ(orchestration::load_orchestration_runs(ctx_.state->orchestration_dir).runs.size(), 1u);
  EXPECT_NE(runs_file(), file_before);
}

TEST_F(OrchestrationCommands, JobResultsMoveTheRunToItsEnd) {
  const json run = start()["run"];
  const std::string id = run["id"];
  // The first eight characters are enough to name the run; answers still give the full id.
  const std::string prefix = id.substr(0, 8);
  const json& jobs = run["jobs"];

  json marked = ok("agent_orchestration_mark_inflight",
                   {{"id", prefix}, {"jobIds", {jobs[0]["id"], "ghost", jobs[0]["id"]}}});
  // The repeated id is stored once, and an id that belongs to no job is accepted as it is.
  EXPECT_EQ(marked["in_flight_job_ids"], (json{jobs[0]["id"], "ghost"}));
  json ready = ok("agent_orchestration_ready", {{"id", prefix}});
  // The job in flight is no longer offered, which leaves only the other scan job.
  EXPECT_EQ(ready["ready"].size(), 1u);
  // The two in flight include `ghost`, since the line counts ids and not known jobs.
  EXPECT_EQ(ready["phase_line"], "Scan \u00b7 0/3 jobs \u00b7 agents 0/6 \u00b7 2 in-flight");
  EXPECT_EQ(ready["job_progress"], 0.0);
  EXPECT_EQ(ready["run_id"], id);

  json done = ok("agent_orchestration_complete_job", {{"id", id},
                                                      {"job_id", jobs[0]["id"]},
                                                      {"output", "no secrets"},
                                                      {"duration_ms", "12"},
                                                      {"durationMs", 40}});
  // No `success` was sent, so the job counts as successful.
  EXPECT_EQ(done["results"][0]["success"], true);
  // The first key present decides: `duration_ms` is text and gives 0, and the valid 40 under
  // `durationMs` is not used.
  EXPECT_EQ(done["results"][0]["duration_ms"], 0);
  // Completing a job takes its id out of flight; `ghost` stays because nothing completes it. The
  // braces build a one-element array, not a text.
  EXPECT_EQ(done["in_flight_job_ids"], json{"ghost"});
  EXPECT_EQ(error("agent_orchestration_complete_job", {{"id", id}, {"job_id", jobs[0]["id"]}}),
            "job already completed");
  ok("agent_orchestration_complete_job",
     {{"id", id}, {"job_id", jobs[1]["id"]}, {"success", false}, {"error", "timeout"}});
  json prompt = ok("agent_orchestration_job_prompt", {{"id", id}, {"job_id", jobs[2]["id"]}});
  // The prompt of a later job carries the output of the jobs finished before it.
  EXPECT_NE(prompt["prompt"].get<std::string>().find(
                "## Prior journal\n### [OK] scan:secrets (Scan)\nno secrets"),
            std::string::npos);
  json last = ok("agent_orchestration_complete_job", {{"id", id}, {"job_id", jobs[2]["id"]}});
  // This last job succeeded, but the run still ends as failed because the second job did.
  EXPECT_EQ(last["status"], "failed");
  EXPECT_EQ(last["current_phase"], "Report");
  // Each of the three completed jobs costs one, the failed one included.
  EXPECT_EQ(last["budget_spent"], 3);
  EXPECT_TRUE(
      last["summary"].get<std::string>().starts_with("# Orchestration \u00b7 Security quick pass"));
  // Progress counts finished jobs whether they succeeded or not, so 3 of 3 gives 1.0.
  EXPECT_EQ(ok("agent_orchestration_ready", {{"id", id}})["job_progress"], 1.0);

  json retried = ok("agent_orchestration_retry", {{"id", id}});
  EXPECT_EQ(retried["status"], "running");
  // Only the failed result is removed, so three become two and the finished work is not repeated.
  // Clearing the ids in flight also removes `ghost`, and the failed scan is ready again.
  EXPECT_EQ(retried["results"].size(), 2u);
  EXPECT_TRUE(retried["in_flight_job_ids"].empty());
  EXPECT_EQ(ok("agent_orchestration_ready", {{"id", id}})["ready"][0]["job"]["label"], "scan:auth");

  json exported = ok("agent_orchestration_export", {{"run_id", prefix}});
  EXPECT_EQ(exported["run_id"], id);
  EXPECT_TRUE(exported["markdown"].get<std::string>().starts_with("# Orchestration"));
  EXPECT_EQ(ok("agent_orchestration_cancel", {{"id", id}})["status"], "cancelled");
  EXPECT_NE(runs_file().find("\"cancelled\""), std::string::npos);
}

TEST_F(OrchestrationCommands, ListsCatalogueAndHelp) {
  const std::string first = start()["run"]["id"];
  const std::string second = start()["run"]["id"];
  const json runs = ok("agent_orchestration_list_runs");
  ASSERT_EQ(runs.size(), 2u);
  // Runs are listed oldest first.
  EXPECT_EQ(runs[0]["id"], first);
  EXPECT_EQ(runs[1]["id"], second);

  zelk::testing::write_file_bytes(folder_.path() / ".zelk" / "workflows" / "mine.json",
                                  R"({"id":"mine","title":"Mine","subtitle":"s","jobs":[]})");
  const json catalogue =
      ok("agent_orchestration_catalog", {{"workspace_root", folder_.path().string()}});
  // The four templates available without a workspace come first, and the one from the workspace's
  // file is added at the end.
  ASSERT_EQ(catalogue.size(), 5u);
  EXPECT_EQ(catalogue[0]["id"], "pr-review");
  EXPECT_EQ(catalogue[4]["source"], "workspace");
  EXPECT_EQ(ok("agent_orchestration_catalog").size(), 4u);

  const json help = ok("agent_orchestration_help");
  ASSERT_TRUE(help.is_string());
  const std::string text = help.get<std::string>();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 14);
}

TEST_F(OrchestrationCommands, TheStoreKeepsTwentyFourRunsInTheFileToo) {
  const std::string oldest = start()["run"]["id"];
  // With the first start this makes 25 runs, one over the limit, so exactly the oldest has to go.
  for (int i = 0; i < 24; ++i) start();
  EXPECT_EQ(ok("agent_orchestration_list_runs").size(), 24u);
  EXPECT_EQ(error("agent_orchestration_get", {{"id", oldest}}), "run not found: " + oldest);
  // The id must be gone from the file as well, or loading the runs again could bring it back.
  EXPECT_EQ(runs_file().find(oldest), std::string::npos);
}

}  // namespace
}  // namespace zelk::agent::testing

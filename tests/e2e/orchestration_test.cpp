// Orchestration runs through the built program: packs, a run's waves as child turns against
// the loopback provider, acceptance commands, the report page, a restart, and the workflow
// tool inside a turn.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "support/fake_provider.h"
#include "support/host_calls.h"
#include "support/host_folders.h"
#include "support/host_restarts.h"
#include "support/processes.h"
#include "support/sse_script.h"
#include "support/tool_results.h"
#include "support/wait.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

// Runs the built host against a loopback model and a project folder under HOME, and checks how
// orchestration runs advance, get judged and end. A test puts its packs and model replies in
// place, starts the host itself, then sends commands; wave() turns a run's ready jobs into model
// requests, which provider_ records and prompts() reads back. The project folder and the provider
// belong to the fixture, not to a host, so a host started later in the same test meets the same
// files and the same model.
class OrchestrationE2E : public HostRestartTest {
 protected:
  // Acceptance commands get 20000 ms here instead of ten minutes, so a stuck one cannot hold a
  // test for long. The last test removes this variable by the end of its name, so a rename has to
  // be made there too.
  HostOptions options() const override {
    HostOptions o = host_options();
    o.env = {{"OPENAI_API_KEY", "sk-e2e"}, {"ZELK_ORCHESTRATION_VERIFY_TIMEOUT_MS", "20000"}};
    return o;
  }
  // Does not start the host, so a test can write its packs first. HOME has to be set, because a
  // path cannot be built from a null pointer. The sub folder is what the checked pack's "test -d
  // sub" looks for.
  void SetUp() override {
    project_ = fs::path(std::getenv("HOME")) / "project";
    fs::create_directories(project_ / "sub");
  }
  // Waits for the wave's answer, so it suits waves that end by themselves. Tests that must act
  // while a wave is running send the same command through host().send instead.
  Json wave(const std::string& id) {
    return ok(
        "agent_orchestration_run_wave",
        {{"id", id}, {"base_url", provider_.base_url()}, {"workspace_root", project_.string()}});
  }
  // Every user message the model was sent.
  std::vector<std::string> prompts() {
    std::vector<std::string> out;
    for (const auto& request : provider_.requests()) {
      // With exceptions turned off, a body that is not JSON parses to a discarded value, which the
      // next line skips along with requests that carry no messages.
      const Json body = Json::parse(request.body, nullptr, false);
      if (!body.is_object() || !body.contains("messages")) continue;
      // Takes the last message of each request whatever its role, so earlier messages of the same
      // request are not listed. The array must not be empty; a message without content gives an
      // empty string.
      out.push_back(body["messages"].back().value("content", ""));
    }
    return out;
  }

  bool wait_for_log(const std::string& text) {
    return host().wait_for_line(
        [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }

  fs::path project_;
  // Serves each host the test starts, so its recorded requests run on across a restart.
  FakeProvider provider_;
};

// Takes one run to its report in two waves, then judges and retries a second run. The retry leaves
// that second run open, so the restart finds one completed and one running.
TEST_F(OrchestrationE2E, ARunGoesThroughItsWavesToItsReportAndSurvivesARestart) {
  provider_.push(text_reply("findings <b>&amp; \"quoted\""));
  // This id differs from the built-in security-quick in case alone. The catalogue of 5 below is
  // the four built-in packs plus "checked", so this one is not listed and does not replace the
  // built-in.
  write_file_bytes(project_ / ".zelk" / "workflows" / "shadow.json",
                   R"({"id":"Security-Quick","title":"Fake","subtitle":"s","jobs":[]})");
  // The first command passes only if it runs in the project folder, where sub exists, so it also
  // shows what a null verify_cwd means. The second prints a line and exits with 2, to give a
  // failure with output to report.
  write_file_bytes(project_ / ".zelk" / "workflows" / "checked.json", R"({
    "id": "checked", "title": "Checked", "subtitle": "s", "max_concurrent": 2,
    "jobs": [
      {"phase": "Build", "label": "builds", "subagent": "Verify", "prompt": "build it",
       "verify": "test -d sub && echo built", "verify_cwd": null},
      {"phase": "Build", "label": "tests", "subagent": "Verify", "prompt": "test it",
       "verify": "echo 'two failures'; exit 2"}
    ]})");
  start();
  ok("workspace_create", {{"name", "p"}, {"projectPath", project_.string()}});

  const Json catalogue = ok("agent_orchestration_catalog", {{"workspace_root", project_.string()}});
  ASSERT_EQ(catalogue.size(), 5u);
  EXPECT_EQ(catalogue[3]["id"], "security-quick");
  EXPECT_EQ(catalogue[4]["id"], "checked");
  const std::string help = ok("agent_orchestration_help");
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 14);

  const Json started = ok("agent_orchestration_start", {{"template_id", "security-quick"},
                                                        {"target", "login <form>"},
                                                        {"workspace_root", project_.string()}});
  const std::string id = started["run"]["id"];
  EXPECT_EQ(started["run"]["status"], "running");
  EXPECT_EQ(started["run"]["jobs"].size(), 3u);
  EXPECT_EQ(started["run"]["budget_total"], 6);
  EXPECT_EQ(started["run"]["max_concurrent"], 2);
  // Of the three jobs the two scans are ready at once. The report job waits for their results,
  // which makes two outcomes in the first wave and the third result in the second.
  ASSERT_EQ(started["ready"].size(), 2u);
  EXPECT_TRUE(started["ready"][0]["prompt"].get<std::string>().starts_with(
      "[orchestration:security-quick job:scan:secrets subagent:Explore phase:Scan]\n"));

  // The first eight characters of the id are enough to name the run; the same eight follow "orch-"
  // in the child conversations' ids. The second wave passes the full id.
  const Json first = wave(id.substr(0, 8));
  ASSERT_EQ(first["outcomes"].size(), 2u) << first.dump();
  for (const auto& outcome : first["outcomes"]) {
    EXPECT_EQ(outcome["success"], true) << outcome.dump();
    EXPECT_TRUE(
        outcome["conversation_id"].get<std::string>().starts_with("orch-" + id.substr(0, 8)));
  }
  // Each job has its own conversation, so the two child turns do not share a history.
  EXPECT_NE(first["outcomes"][0]["conversation_id"], first["outcomes"][1]["conversation_id"]);
  // No page is reported while the report job is still open.
  EXPECT_EQ(first["report_path"], nullptr);
  EXPECT_EQ(first["run"]["results"].size(), 2u);

  const Json second = wave(id);
  EXPECT_EQ(second["run"]["results"][2]["label"], "report:security");
  // The report job's turn made the latest request, so the last prompt is its own. It has to carry
  // the scans' findings, as that job runs in a separate conversation and would not see them
  // otherwise.
  EXPECT_NE(prompts().back().find("## Prior journal\n### [OK] scan:secrets (Scan)\nfindings"),
            std::string::npos);
  const fs::path page = project_ / ".morvek" / "report" / "index.html";
  EXPECT_EQ(second["report_path"], page.string());
  const std::string html = read_file_bytes(page);
  // The reply already held an escaped ampersand, and the page shows that ampersand escaped once
  // more. The text is thus treated as plain text, not as ready-made HTML.
  EXPECT_NE(html.find("findings &lt;b&gt;&amp;amp; &quot;quoted&quot;"), std::string::npos);
  // The run's target was "login <form>", so a raw tag here would mean the target reached the page
  // unescaped.
  EXPECT_EQ(html.find("<form>"), std::string::npos);
  const Json done = ok("agent_orchestration_get", {{"id", id}});
  EXPECT_EQ(done["status"], "completed");
  EXPECT_EQ(done["summary"], ok("agent_orchestration_export", {{"id", id}})["markdown"]);

  // A pack whose jobs carry acceptance commands: the exit codes judge them.
  const std::string checked =
      ok("agent_orchestration_start",
         {{"template_id", "checked"}, {"workspace_root", project_.string()}})["run"]["id"];
  // The pack allows two jobs at a time and neither depends on the other, so one wave judges both.
  const Json judged = wave(checked);
  const Json& results = judged["run"]["results"];
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["verify"]["exit_code"], 0);
  EXPECT_EQ(results[0]["success"], true);
  EXPECT_EQ(results[1]["success"], false);
  // The error tells the two stages apart: the child turn did finish, and it is the command's exit
  // code 2 that fails the job. The command's output is appended as the reason.
  EXPECT_EQ(results[1]["error"],
            "child turn finished; the produced code does not meet the acceptance command. "
            "acceptance command failed (exit 2): two failures");
  // The retry drops the failed result and keeps the passed one, so two results become one and
  // "tests" is ready again.
  const Json retried = ok("agent_orchestration_retry", {{"id", checked}});
  EXPECT_EQ(retried["results"].size(), 1u);
  EXPECT_EQ(ok("agent_orchestration_ready", {{"id", checked}})["ready"][0]["job"]["label"],
            "tests");

  // After a restart the runs are back; one left running is cancelled with the note.
  restart();
  const Json runs = ok("agent_orchestration_list_runs");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["status"], "completed");
  EXPECT_EQ(runs[1]["status"], "cancelled");
  EXPECT_TRUE(runs[1]["summary"].get<std::string>().ends_with(
      "\n[demoted running \u2192 cancelled on host restart; journal kept]"));
  EXPECT_TRUE(runs[1]["in_flight_job_ids"].empty());
  EXPECT_EQ(error("agent_orchestration_get", {{"id", "abc"}}), "run not found: abc");
  EXPECT_EQ(error("agent_orchestration_run_wave", Json::object()), "id required");
}

// A user's close during a wave is no failure of its jobs: the run comes back cancelled with
// its note, as after a SIGKILL, and without results.
TEST_F(OrchestrationE2E, ClosingTheHostDuringAWaveCancelsTheRunInsteadOfFailingIt) {
  write_file_bytes(project_ / ".zelk" / "workflows" / "one.json",
                   R"({"id":"one","title":"One","subtitle":"s","jobs":[)"
                   R"({"phase":"P","label":"only","subagent":"Verify","prompt":"work"}]})");
  ProviderScript held = text_reply("too late");
  // The provider keeps back even the response headers, so the child turn is still waiting for its
  // model when the host stops.
  held.hold_before_headers = true;
  provider_.push(held);
  start();
  ok("workspace_create", {{"name", "p"}, {"projectPath", project_.string()}});
  const std::string id =
      ok("agent_orchestration_start",
         {{"template_id", "one"}, {"workspace_root", project_.string()}})["run"]["id"];
  // Sent without waiting for the answer, since wave() would block on the held reply.
  host().send(
      "agent_orchestration_run_wave",
      {{"id", id}, {"base_url", provider_.base_url()}, {"workspace_root", project_.string()}});
  // The stop must come after the job's request has reached the provider; an earlier one would test
  // a wave whose job had not yet asked the model.
  ASSERT_TRUE(provider_.wait_for_hold());
  stop();
  // Released after the host has stopped, so "too late" cannot arrive in time to become a result.
  provider_.release();

  start();
  const Json run = ok("agent_orchestration_get", {{"id", id}});
  EXPECT_EQ(run["status"], "cancelled");
  EXPECT_TRUE(run["results"].empty()) << run.dump();
  EXPECT_TRUE(run["in_flight_job_ids"].empty());
  EXPECT_TRUE(run["summary"].get<std::string>().ends_with(
      "\n[demoted running \u2192 cancelled on host restart; journal kept]"));
}

// One model reply makes four tool calls and the next one ends the turn. Each result is then looked
// up by its call's id in what the host sent back to the provider.
TEST_F(OrchestrationE2E, TheModelDrivesRunsWithTheWorkflowTool) {
  start();
  ok("workspace_create", {{"name", "p"}, {"projectPath", project_.string()}});
  // The order of the calls matters: "list" comes before a run exists and so reports no recent
  // runs, while "export" names no run and gets the one "chain" has just started.
  provider_.push(
      calls_reply({{"list", "zelk_run_workflow", {{"action", "list"}}},
                   {"start",
                    "zelk_run_workflow",
                    {{"action", "start"}, {"template", "pr-review"}, {"workspace_root", "/etc"}}},
                   {"chain",
                    "zelk_run_workflow",
                    {{"action", "chain"}, {"templates", "security-quick, deep-research"}}},
                   {"export", "zelk_run_workflow", {{"action", "export"}}}}));
  provider_.push(text_reply("done"));
  const Json turn = ok("agent_chat_send", {{"message", "run a review"},
                                           {"conversation_id", "wf"},
                                           {"base_url", provider_.base_url()},
                                           {"mode", "execute"}});
  EXPECT_EQ(turn["reply"], "done");

  const Json listed = Json::parse(tool_result_of(provider_, "list"));
  EXPECT_EQ(listed["ok"], true);
  EXPECT_EQ(listed["templates"].size(), 4u);
  EXPECT_EQ(listed["recent_runs"], Json::array());
  const Json started = Json::parse(tool_result_of(provider_, "start"));
  EXPECT_EQ(started["action"], "start");
  EXPECT_EQ(started["ready"].size(), 1u);
  // The model's folder outside the workspaces is not taken.
  EXPECT_NE(started["run"]["workspace_path"], "/etc");
  const Json chained = Json::parse(tool_result_of(provider_, "chain"));
  EXPECT_EQ(chained["run"]["template_id"], "security-quick");
  // The first template starts and the rest wait: "security-quick, deep-research" leaves one name,
  // without the blank after the comma. The braces build a one-element array, not a string.
  EXPECT_EQ(chained["run"]["chain_remaining"], Json{"deep-research"});
  const Json exported = Json::parse(tool_result_of(provider_, "export"));
  EXPECT_EQ(exported["action"], "export");
  EXPECT_EQ(exported["run_id"], chained["run"]["id"]);
  // "start" and "chain" made one run each; the template still waiting in the chain is not a run
  // yet.
  EXPECT_EQ(ok("agent_orchestration_list_runs").size(), 2u);
}

// A restarted host fences its restored workspaces before its first request: the front end's
// file commands stay inside them and cannot remove them, a task is taken in the workspace's
// folder, and a job runs in it.
TEST_F(OrchestrationE2E, ARestartedHostKeepsTheFencesOfItsRestoredWorkspaces) {
  write_file_bytes(project_ / ".zelk" / "workflows" / "one.json",
                   R"({"id":"one","title":"One","subtitle":"s","jobs":[)"
                   R"({"phase":"P","label":"only","subagent":"Verify","prompt":"work"}]})");
  provider_.push(text_reply("worked in place"));
  start();
  ok("workspace_create", {{"name", "p"}, {"projectPath", project_.string()}});
  // The workspace is not created again after this, so the fences checked below must come from what
  // the first host saved.
  restart();

  EXPECT_TRUE(error("fs_read_file", {{"path", "/etc/hostname"}})
                  .starts_with("path denied (not under workspace roots): "));
  EXPECT_TRUE(error("fs_delete", {{"path", project_.string()}, {"recursive", true}})
                  .starts_with("cannot delete a workspace root"));
  // The refused delete was recursive, so the folder's contents are checked too: a refusal after a
  // partial removal would fail here.
  EXPECT_TRUE(fs::is_directory(project_ / "sub"));
  const Json task = ok("task_create", {{"title", "t"}, {"primary_root", project_.string()}});
  EXPECT_TRUE(task.is_object()) << task.dump();

  const std::string id =
      ok("agent_orchestration_start",
         {{"template_id", "one"}, {"workspace_root", project_.string()}})["run"]["id"];
  const Json ran = wave(id);
  ASSERT_EQ(ran["outcomes"].size(), 1u) << ran.dump();
  EXPECT_EQ(ran["outcomes"][0]["success"], true) << ran.dump();
  EXPECT_EQ(ran["outcomes"][0]["error"], nullptr);
  EXPECT_EQ(ran["run"]["status"], "completed");
}

// A repository can carry a FIFO or a link to a device under a pack's name: both are passed
// over at once, with a warning, and the rest of the catalogue is served.
TEST_F(OrchestrationE2E, PackFilesThatAreNoRegularFilesAreSkippedAtOnce) {
  const fs::path packs = project_ / ".zelk" / "workflows";
  write_file_bytes(packs / "good.json", R"({"id":"good","title":"Good","subtitle":"s","jobs":[]})");
  // Opening a FIFO that has no writer blocks a plain read, and /dev/zero never comes to an end. A
  // host that read either as a pack would not get to its answer.
  ASSERT_EQ(::mkfifo((packs / "fifo.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", packs / "zero.json");
  start();

  const Json catalogue = ok("agent_orchestration_catalog", {{"workspace_root", project_.string()}});
  // Four built-in packs and good.json make 5; the two special files add no entry.
  ASSERT_EQ(catalogue.size(), 5u);
  EXPECT_EQ(catalogue[4]["id"], "good");
  const Json started = ok("agent_orchestration_start",
                          {{"template_id", "pr-review"}, {"workspace_root", project_.string()}});
  EXPECT_EQ(started["run"]["status"], "running");
  for (const char* name : {"fifo.json", "zero.json"}) {
    const std::string warned = "skipped " + (packs / name).string() + " (not a regular file)";
    EXPECT_TRUE(wait_for_log(warned)) << name;
  }
}

// A run that can never reach its end ends at once, failed, and says why: a pack without jobs,
// one whose jobs wait on each other, and a job whose acceptance folder is missing names it.
TEST_F(OrchestrationE2E, RunsThatCannotGoOnEndFailedAndSayWhy) {
  // "empty" has nothing to run, in "cycle" a and b wait on each other, and "nowhere" names a
  // folder that is not created. The first two are known to be stuck at the start, the third only
  // when its command is launched.
  const fs::path packs = project_ / ".zelk" / "workflows";
  write_file_bytes(packs / "empty.json", R"({"id":"empty","title":"E","subtitle":"s","jobs":[]})");
  write_file_bytes(packs / "cycle.json", R"({"id":"cycle","title":"C","subtitle":"s","jobs":[
      {"phase":"P","label":"a","subagent":"Verify","prompt":"a","depends_on":["b"]},
      {"phase":"P","label":"b","subagent":"Verify","prompt":"b","depends_on":["a"]}]})");
  write_file_bytes(packs / "nowhere.json", R"({"id":"nowhere","title":"N","subtitle":"s","jobs":[
      {"phase":"P","label":"a","subagent":"Verify","prompt":"a","verify":"true",
       "verify_cwd":"gone"}]})");
  // One reply is enough: the jobs of "empty" and "cycle" never start, so "nowhere" is the pack
  // that reaches the model.
  provider_.push(text_reply("done"));
  start();
  ok("workspace_create", {{"name", "p"}, {"projectPath", project_.string()}});

  struct Case {
    const char* pack;
    const char* why;
  };
  const Case cases[] = {
      {"empty", "No job can run: the workflow has no jobs."},
      {"cycle", "No job can run: these jobs wait on jobs that never finish: a, b."},
  };
  for (const auto& c : cases) {
    const Json started = ok("agent_orchestration_start",
                            {{"template_id", c.pack}, {"workspace_root", project_.string()}});
    EXPECT_EQ(started["run"]["status"], "failed") << c.pack;
    EXPECT_TRUE(started["run"]["summary"].get<std::string>().starts_with(c.why))
        << started["run"]["summary"];
    EXPECT_EQ(started["ready"], Json::array());
    const Json later = wave(started["run"]["id"].get<std::string>());
    // A wave on a run that has already ended is answered with a note, not with an error.
    EXPECT_EQ(later["note"], "run not active") << c.pack;
  }

  const std::string id =
      ok("agent_orchestration_start",
         {{"template_id", "nowhere"}, {"workspace_root", project_.string()}})["run"]["id"];
  const Json judged = wave(id);
  ASSERT_EQ(judged["outcomes"].size(), 1u) << judged.dump();
  // The relative verify_cwd is taken from the project folder, so "gone" becomes the project's gone
  // folder. The failed launch is reported where the command's output would stand.
  EXPECT_EQ(judged["outcomes"][0]["verify"]["output_tail"],
            "(could not start: spawn /bin/sh: working folder " + (project_ / "gone").string() +
                ": No such file or directory)");
}

// A wave's acceptance command may run for minutes: a host killed outright takes it along.
TEST_F(OrchestrationE2E, AKilledHostTakesItsAcceptanceCommandAlong) {
  const fs::path pid_file = project_ / "verify.pid";
  // The shell writes its own process id, and exec lets sleep take over that same id, so the file
  // names the process to watch. Writing elsewhere and renaming means the file is complete once it
  // appears; otherwise the test could read it while still empty.
  write_file_bytes(
      project_ / ".zelk" / "workflows" / "slow.json",
      R"({"id":"slow","title":"S","subtitle":"s","jobs":[)"
      R"({"phase":"P","label":"a","subagent":"Verify","prompt":"a",)"
      R"("verify":"echo $$ > verify.tmp && mv verify.tmp verify.pid && exec sleep 1000"}]})");
  provider_.push(text_reply("done"));
  start();
  ok("workspace_create", {{"name", "p"}, {"projectPath", project_.string()}});
  const std::string id =
      ok("agent_orchestration_start",
         {{"template_id", "slow"}, {"workspace_root", project_.string()}})["run"]["id"];
  host().send(
      "agent_orchestration_run_wave",
      {{"id", id}, {"base_url", provider_.base_url()}, {"workspace_root", project_.string()}});
  ASSERT_TRUE(wait_until([&] { return fs::exists(pid_file); }, std::chrono::seconds(20)));
  const int command = std::stoi(read_file_bytes(pid_file));
  // Seen alive before the kill, so its absence afterwards means it was ended.
  ASSERT_TRUE(process_alive(command));

  // SIGKILL cannot be caught, so the host gets no chance to clean up and the command must be ended
  // without its help. That may take a moment, hence the polling below.
  host().kill_now(SIGKILL);
  EXPECT_EQ(host().wait_exit(), 128 + SIGKILL);
  EXPECT_TRUE(wait_until([&] { return !process_alive(command); })) << "it outlived the host";
}

// The front end's close (or SIGTERM) during a wave's acceptance command ends the command at
// once with the host, as a terminal's shell is ended: also what ignores SIGTERM and what left
// the command's group. The wave answers that the host stopped, and no job is judged.
TEST_F(OrchestrationE2E, ClosingTheHostEndsARunningAcceptanceCommandAtOnce) {
  // The ignored SIGTERM is inherited by both sleeps, and setsid moves the first into a session of
  // its own. grouped.pid is written last and by rename, so once it exists both ids can be read.
  // The final wait keeps the shell itself running.
  write_file_bytes(project_ / ".zelk" / "workflows" / "stubborn.json",
                   R"({"id":"stubborn","title":"S","subtitle":"s","jobs":[)"
                   R"({"phase":"P","label":"a","subagent":"Verify","prompt":"a",)"
                   R"("verify":"trap '' TERM; setsid sleep 1000 & echo $! > escaped.pid; )"
                   R"(sleep 1000 & echo $! > grouped.tmp && mv grouped.tmp grouped.pid; wait"}]})");
  provider_.push(text_reply("done"));
  // The command's whole ten minutes: only the host's stop may end it.
  HostOptions full_limit = options();
  std::erase_if(full_limit.env,
                [](const auto& e) { return e.first.ends_with("VERIFY_TIMEOUT_MS"); });
  start(full_limit);
  ok("workspace_create", {{"name", "p"}, {"projectPath", project_.string()}});
  const std::string id =
      ok("agent_orchestration_start",
         {{"template_id", "stubborn"}, {"workspace_root", project_.string()}})["run"]["id"];
  // The request's id is kept, because its answer is collected after stdin has been closed.
  const std::string wave_id = host().send(
      "agent_orchestration_run_wave",
      {{"id", id}, {"base_url", provider_.base_url()}, {"workspace_root", project_.string()}});
  ASSERT_TRUE(
      wait_until([&] { return fs::exists(project_ / "grouped.pid"); }, std::chrono::seconds(20)));
  const int escaped = std::stoi(read_file_bytes(project_ / "escaped.pid"));
  const int grouped = std::stoi(read_file_bytes(project_ / "grouped.pid"));
  ASSERT_TRUE(process_alive(escaped));
  ASSERT_TRUE(process_alive(grouped));
  // Proves that setsid took effect; in a shared session the test would no longer cover a process
  // outside the command's group.
  ASSERT_NE(process_ids(escaped)->session, process_ids(grouped)->session);

  host().close_stdin();
  const auto answer = host().wait_response(wave_id);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["ok"], false) << answer->dump();
  EXPECT_EQ((*answer)["error"], "host stopping: the wave's jobs stay in flight");
  EXPECT_EQ(host().wait_exit(), 0);
  // Ended by the host itself, before its answer: no watchdog needed to come after it.
  EXPECT_FALSE(process_alive(escaped));
  EXPECT_FALSE(process_alive(grouped));

  start();
  const Json run = ok("agent_orchestration_get", {{"id", id}});
  // The stopped wave left its job in flight without a result, so the next host restores the run as
  // cancelled, not as failed.
  EXPECT_EQ(run["status"], "cancelled");
  EXPECT_TRUE(run["results"].empty()) << run.dump();
}

}  // namespace
}  // namespace zelk::testing

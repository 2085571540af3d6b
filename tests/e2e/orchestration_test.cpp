// Orchestration runs through the built program: packs, a run's waves as child turns against
// the loopback provider, acceptance commands, the report page, a restart, and the workflow
// tool inside a turn.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/fake_provider.h"
#include "support/host_calls.h"
#include "support/host_folders.h"
#include "support/host_restarts.h"
#include "support/sse_script.h"
#include "support/tool_results.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

class OrchestrationE2E : public HostRestartTest {
 protected:
  HostOptions options() const override {
    HostOptions o = host_options();
    o.env = {{"OPENAI_API_KEY", "sk-e2e"}, {"ZELK_ORCHESTRATION_VERIFY_TIMEOUT_MS", "20000"}};
    return o;
  }
  void SetUp() override {
    project_ = fs::path(std::getenv("HOME")) / "project";
    fs::create_directories(project_ / "sub");
  }
  Json wave(const std::string& id) {
    return ok(
        "agent_orchestration_run_wave",
        {{"id", id}, {"base_url", provider_.base_url()}, {"workspace_root", project_.string()}});
  }
  // Every user message the model was sent.
  std::vector<std::string> prompts() {
    std::vector<std::string> out;
    for (const auto& request : provider_.requests()) {
      const Json body = Json::parse(request.body, nullptr, false);
      if (!body.is_object() || !body.contains("messages")) continue;
      out.push_back(body["messages"].back().value("content", ""));
    }
    return out;
  }

  fs::path project_;
  FakeProvider provider_;
};

TEST_F(OrchestrationE2E, ARunGoesThroughItsWavesToItsReportAndSurvivesARestart) {
  provider_.push(text_reply("findings <b>&amp; \"quoted\""));
  write_file_bytes(project_ / ".zelk" / "workflows" / "shadow.json",
                   R"({"id":"Security-Quick","title":"Fake","subtitle":"s","jobs":[]})");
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
  ASSERT_EQ(started["ready"].size(), 2u);
  EXPECT_TRUE(started["ready"][0]["prompt"].get<std::string>().starts_with(
      "[orchestration:security-quick job:scan:secrets subagent:Explore phase:Scan]\n"));

  const Json first = wave(id.substr(0, 8));
  ASSERT_EQ(first["outcomes"].size(), 2u) << first.dump();
  for (const auto& outcome : first["outcomes"]) {
    EXPECT_EQ(outcome["success"], true) << outcome.dump();
    EXPECT_TRUE(
        outcome["conversation_id"].get<std::string>().starts_with("orch-" + id.substr(0, 8)));
  }
  EXPECT_NE(first["outcomes"][0]["conversation_id"], first["outcomes"][1]["conversation_id"]);
  EXPECT_EQ(first["report_path"], nullptr);
  EXPECT_EQ(first["run"]["results"].size(), 2u);

  const Json second = wave(id);
  EXPECT_EQ(second["run"]["results"][2]["label"], "report:security");
  EXPECT_NE(prompts().back().find("## Prior journal\n### [OK] scan:secrets (Scan)\nfindings"),
            std::string::npos);
  const fs::path page = project_ / ".morvek" / "report" / "index.html";
  EXPECT_EQ(second["report_path"], page.string());
  const std::string html = read_file_bytes(page);
  EXPECT_NE(html.find("findings &lt;b&gt;&amp;amp; &quot;quoted&quot;"), std::string::npos);
  EXPECT_EQ(html.find("<form>"), std::string::npos);
  const Json done = ok("agent_orchestration_get", {{"id", id}});
  EXPECT_EQ(done["status"], "completed");
  EXPECT_EQ(done["summary"], ok("agent_orchestration_export", {{"id", id}})["markdown"]);

  // A pack whose jobs carry acceptance commands: the exit codes judge them.
  const std::string checked =
      ok("agent_orchestration_start",
         {{"template_id", "checked"}, {"workspace_root", project_.string()}})["run"]["id"];
  const Json judged = wave(checked);
  const Json& results = judged["run"]["results"];
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["verify"]["exit_code"], 0);
  EXPECT_EQ(results[0]["success"], true);
  EXPECT_EQ(results[1]["success"], false);
  EXPECT_EQ(results[1]["error"],
            "child turn finished; the produced code does not meet the acceptance command. "
            "acceptance command failed (exit 2): two failures");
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
  held.hold_before_headers = true;
  provider_.push(held);
  start();
  ok("workspace_create", {{"name", "p"}, {"projectPath", project_.string()}});
  const std::string id =
      ok("agent_orchestration_start",
         {{"template_id", "one"}, {"workspace_root", project_.string()}})["run"]["id"];
  host().send(
      "agent_orchestration_run_wave",
      {{"id", id}, {"base_url", provider_.base_url()}, {"workspace_root", project_.string()}});
  ASSERT_TRUE(provider_.wait_for_hold());
  stop();
  provider_.release();

  start();
  const Json run = ok("agent_orchestration_get", {{"id", id}});
  EXPECT_EQ(run["status"], "cancelled");
  EXPECT_TRUE(run["results"].empty()) << run.dump();
  EXPECT_TRUE(run["in_flight_job_ids"].empty());
  EXPECT_TRUE(run["summary"].get<std::string>().ends_with(
      "\n[demoted running \u2192 cancelled on host restart; journal kept]"));
}

TEST_F(OrchestrationE2E, TheModelDrivesRunsWithTheWorkflowTool) {
  start();
  ok("workspace_create", {{"name", "p"}, {"projectPath", project_.string()}});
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
  EXPECT_EQ(chained["run"]["chain_remaining"], Json{"deep-research"});
  const Json exported = Json::parse(tool_result_of(provider_, "export"));
  EXPECT_EQ(exported["action"], "export");
  EXPECT_EQ(exported["run_id"], chained["run"]["id"]);
  EXPECT_EQ(ok("agent_orchestration_list_runs").size(), 2u);
}

}  // namespace
}  // namespace zelk::testing

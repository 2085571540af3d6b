// zelk_run_workflow through the host-tool dispatcher: its actions, its ok-false answers, and
// the workspace folder, which a model cannot choose outside the workspace roots.
#include "host_tools/workflow_tool.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "host_tools_fixture.h"
#include "orchestration/run_store.h"
#include "runtime/files.h"

namespace zelk::host_tools::testing {
namespace {

using nlohmann::json;

class WorkflowTool : public HostToolsTest {
 protected:
  // Suits answers with ok true or false, since both come back as JSON. Tests that expect the call
  // itself to fail use call() and read its error.
  json workflow(json args) {
    const std::string text = reply_text("zelk_run_workflow", std::move(args));
    return json::parse(text);
  }
};

TEST_F(WorkflowTool, StartsChainsAndRefusesWithErrorCodes) {
  EXPECT_EQ(workflow({{"action", " Start "}}),
            (json{{"error", "template_required"},
                  {"hint", "template=pr-review|deep-research|codebase-audit|security-quick"},
                  {"ok", false}}));
  // An action that is not known is handled as a start, so the complaint is about the template. The
  // name is given back exactly as it was sent.
  EXPECT_EQ(workflow({{"action", "bogus"}, {"template", "No Such"}}),
            (json{{"error", "unknown_template"}, {"ok", false}, {"template", "No Such"}}));

  // No action means start, and the template name is trimmed and matched without regard to case.
  const json started =
      workflow({{"template", " Security-Quick "}, {"budget", 40}, {"target", "t"}});
  EXPECT_EQ(started["ok"], true);
  EXPECT_EQ(started["action"], "start");
  EXPECT_EQ(started["note"], "Run ready-wave jobs with agent_orchestration_run_wave.");
  // This template has three jobs, as the listing test shows, and two of them can run at once in
  // the first wave.
  EXPECT_EQ(started["ready"].size(), 2u);
  // The requested budget of 40 is lowered to the limit of 32.
  EXPECT_EQ(started["run"]["budget_total"], 32);
  EXPECT_EQ(started["run"]["workspace_path"], ".");

  // Blank entries between the commas do not count, so the second list holds no template at all.
  for (const char* list : {"pr-review", " , ,  "}) {
    EXPECT_EQ(workflow({{"action", "chain"}, {"templates", list}}),
              (json{{"error", "chain_needs_two_templates"},
                    {"hint", "templates=security-quick,pr-review"},
                    {"ok", false}}))
        << list;
  }
  EXPECT_EQ(workflow({{"action", "chain"}, {"templates", "nope,pr-review"}})["template"], "nope");
  // The blank entry in the middle is dropped, which leaves two templates. The first becomes the
  // run and the other waits in chain_remaining.
  const json chained = workflow({{"action", "CHAIN"}, {"templates", "pr-review, ,deep-research"}});
  EXPECT_EQ(chained["ok"], true);
  EXPECT_FALSE(chained.contains("ready"));
  EXPECT_EQ(chained["note"],
            "Chain queued. Windows runs ready-wave jobs via agent_orchestration_run_wave.");
  EXPECT_EQ(chained["run"]["template_id"], "pr-review");
  EXPECT_EQ(chained["run"]["chain_remaining"], json{"deep-research"});
}

// Without an id the newest run is taken, so both actions can only answer run_not_found until a run
// has been stored.
TEST_F(WorkflowTool, RetryAndExportTakeTheNewestRunWithoutAnId) {
  const json not_found = {
      {"error", "run_not_found"}, {"hint", "pass run_id or use action=list first"}, {"ok", false}};
  EXPECT_EQ(workflow({{"action", "retry"}}), not_found);
  EXPECT_EQ(workflow({{"action", "export"}}), not_found);

  const std::string first = workflow({{"template", "pr-review"}})["run"]["id"];
  const std::string second = workflow({{"template", "deep-research"}})["run"]["id"];
  // "resume" does the work of retry, but the reply gives back the word that was used, trimmed and
  // in lower case.
  const json resumed = workflow({{"action", " RESUME "}});
  EXPECT_EQ(resumed["action"], "resume");
  EXPECT_EQ(resumed["run"]["id"], second);
  // The first eight characters of an id are enough to find its run.
  const json exported = workflow({{"action", "export"}, {"run_id", first.substr(0, 8)}});
  EXPECT_EQ(exported["run_id"], first);
  EXPECT_TRUE(
      exported["markdown"].get<std::string>().starts_with("# Orchestration \u00b7 PR review"));
  // An id that matches nothing does not fall back to the newest run.
  EXPECT_EQ(workflow({{"action", "retry"}, {"run_id", "zzzz"}}), not_found);
}

TEST_F(WorkflowTool, ListShowsTheCatalogueAndTheEightNewestRuns) {
  // With the one started below this makes eleven runs, more than the eight that a listing returns.
  for (int i = 0; i < 10; ++i) workflow({{"template", "codebase-audit"}});
  const std::string newest = workflow({{"template", "security-quick"}})["run"]["id"];
  const json listed = workflow({{"action", "ls"}});
  EXPECT_EQ(listed["action"], "list");
  ASSERT_EQ(listed["templates"].size(), 4u);
  EXPECT_EQ(
      listed["templates"][0],
      (json{{"budget", 10}, {"id", "pr-review"}, {"max_concurrent", 3}, {"title", "PR review"}}));
  ASSERT_EQ(listed["recent_runs"].size(), 8u);
  // The newest run comes first, so the security-quick run heads the list although ten others were
  // stored before it.
  const json& row = listed["recent_runs"][0];
  EXPECT_EQ(row["run_id"], newest);
  EXPECT_EQ(row["template"], "security-quick");
  EXPECT_EQ(row["jobs"], 3);
  EXPECT_EQ(row["results"], 0);
  EXPECT_EQ(row["status"], "running");
  EXPECT_EQ(row["phase_line"], "Scan \u00b7 0/3 jobs \u00b7 agents 0/6");
}

// A target past the limit of a stored argument, or a run the runs file cannot take, fails the
// call with its text and stores nothing.
TEST_F(WorkflowTool, ARefusedTargetOrSaveStoresNothing) {
  // A target of exactly 4096 bytes is accepted and one of 4097 is refused. This run stays stored,
  // which gives the retry below something to act on.
  const std::string kept =
      workflow({{"template", "pr-review"}, {"target", std::string(4096, 't')}})["run"]["id"];
  // Taken before the refused calls. Later listings must equal it, which shows that no run was
  // added or changed.
  const json listed = workflow({{"action", "list"}});
  for (const json& args : {json{{"template", "pr-review"}, {"target", std::string(4097, 't')}},
                           json{{"action", "chain"},
                                {"templates", "pr-review,deep-research"},
                                {"target", std::string(4097, 't')}}}) {
    const auto reply = call("zelk_run_workflow", args);
    ASSERT_FALSE(reply) << *reply;
    EXPECT_EQ(reply.error(), "target exceeds 4096 byte limit");
  }
  EXPECT_EQ(workflow({{"action", "list"}}), listed);

  const auto file = orchestration::runs_file_path(state_->orchestration_dir);
  std::filesystem::remove(file);
  // A directory under the file's own name makes each save fail, whatever permissions the test runs
  // with.
  std::filesystem::create_directory(file);
  for (const json& args : {json{{"template", "pr-review"}},
                           json{{"action", "chain"}, {"templates", "pr-review,deep-research"}},
                           json{{"action", "retry"}, {"run_id", kept}}}) {
    const auto reply = call("zelk_run_workflow", args);
    ASSERT_FALSE(reply) << *reply;
    EXPECT_EQ(reply.error(), "Is a directory (os error 21)") << args;
  }
  // The runs file is gone by now, so the listing cannot come from it. A failed save must therefore
  // leave the runs held by the program as they were, for start, chain and retry alike.
  EXPECT_EQ(workflow({{"action", "list"}}), listed);
}

TEST_F(WorkflowTool, ARootOutsideTheWorkspacesIsNeverTaken) {
  // Stands for the folder that the turn itself works in. It must win over the "/etc" passed in the
  // arguments below.
  ctx_.workspace_root = "/own/root";
  const json started =
      workflow({{"template", "pr-review"}, {"workspace_root", "/etc"}, {"target", "x"}});
  EXPECT_EQ(started["run"]["workspace_path"], "/own/root");
  // A match at position 0 means that the text starts with this line, so the job's prompt has to
  // name the same folder as the stored run.
  EXPECT_EQ(
      started["ready"][0]["job"]["prompt"].get<std::string>().rfind("Workspace: /own/root", 0), 0u);
}

}  // namespace
}  // namespace zelk::host_tools::testing

// The agent mesh and the completion guard through the built program, as the front end
// drives them: the start-up state, dispatch and its log, completion only with evidence, the
// loop, the federation refusal, the guard's verdicts and the refusals of bad input.
#include <gtest/gtest.h>

#include "support/host_calls.h"
#include "support/host_process.h"
#include "support/host_restarts.h"

namespace zelk::testing {
namespace {

// Every test starts its own host in SetUp, so the counts below begin from the start-up state:
// three peers, one board message and no tasks. The tests send commands through ok() and error(),
// then read the status, the board and the logs to see what changed.
class MeshE2E : public HostRestartTest {
 protected:
  void SetUp() override { start(); }
};

TEST_F(MeshE2E, AFreshHostHoldsTheLocalMesh) {
  const Json status = ok("mesh_status");
  EXPECT_EQ(status["nodes"], 3);
  EXPECT_EQ(status["messages"], 1);
  EXPECT_EQ(status["dispatch_log_len"], 0);
  EXPECT_EQ(status["loop_active"], false);
  EXPECT_EQ(status["mode"], "local-in-process");
  // The whole object is compared, so a counter that is added, renamed or dropped fails here as
  // well as a wrong value.
  EXPECT_EQ(status["tasks"], Json({{"blocked_attempts", 0},
                                   {"claimed", 0},
                                   {"completed", 0},
                                   {"failed", 0},
                                   {"total", 0}}));

  std::vector<std::string> names;
  for (const auto& peer : ok("mesh_list_peers")) names.push_back(peer["name"]);
  // The order is part of the check: peers are listed by name.
  EXPECT_EQ(names, (std::vector<std::string>{"Builder", "Planner", "Reviewer"}));

  const Json board = ok("mesh_board_messages");
  // This is the one message counted by the status above. Its time ends in Z, while the task times
  // checked in the next test end in +00:00.
  ASSERT_EQ(board.size(), 1u);
  EXPECT_EQ(board[0]["author"], "system");
  EXPECT_EQ(board[0]["kind"], "Note");
  EXPECT_EQ(board[0]["topic"], "mesh");
  EXPECT_TRUE(board[0]["created_at"].get<std::string>().ends_with("Z"));
}

TEST_F(MeshE2E, DispatchClaimsAndOnlyEvidenceCompletes) {
  const Json claimed =
      ok("mesh_dispatch_task", {{"target", "builder"}, {"payload", "fix the parser"}});
  // A dispatch to a known peer is accepted and claimed within the same call, but it is not
  // completed; that takes a separate command with evidence.
  EXPECT_EQ(claimed["accepted"], true);
  EXPECT_EQ(claimed["claimed"], true);
  EXPECT_EQ(claimed["completed"], false);
  const std::string task = claimed["task_id"];
  const Json board = ok("mesh_board_messages");
  // The start-up note plus two new messages, the dispatch at index 1 and the claim at index 2.
  ASSERT_EQ(board.size(), 3u);
  EXPECT_EQ(board[1]["content"], "Dispatch 'Manual mesh task' to Builder");
  EXPECT_NE(board[2]["content"].get<std::string>().find("Task " + task +
                                                        " claimed by builder (accepted=true"),
            std::string::npos);

  EXPECT_EQ(error("mesh_dispatch_task", {{"target", "nobody"}, {"payload", "p"}}),
            "Dispatch error: target peer not found: nobody");
  const Json log = ok("mesh_dispatch_log");
  // The refused dispatch is still logged, as the second entry with accepted false, but it creates
  // no task, so the total stays at 1.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["accepted"], false);
  EXPECT_EQ(ok("mesh_status")["tasks"]["total"], 1);

  // A result without evidence is blocked. The command still succeeds as a call, with the refusal
  // in its result, and the attempt is counted in the status.
  const Json blocked = ok("mesh_complete_task", {{"task_id", task}, {"result", "fixed it"}});
  EXPECT_EQ(blocked["ok"], false);
  EXPECT_EQ(blocked["blocked"], true);
  EXPECT_EQ(blocked["note"],
            "MESH-003: provide result summary + verify evidence (or force=true for debug only)");
  EXPECT_EQ(ok("mesh_status")["tasks"]["blocked_attempts"], 1);

  // The same result goes through once it comes with a single test run as evidence. The earlier
  // block did not close the task.
  const Json done =
      ok("mesh_complete_task",
         {{"task_id", task}, {"result", "fixed it"}, {"evidence", {{"test_like_terminal", 1}}}});
  EXPECT_EQ(done["ok"], true) << done.dump();
  EXPECT_EQ(done["completed"], true);
  EXPECT_NE(
      ok("mesh_board_messages").back()["content"].get<std::string>().find("COMPLETED by builder"),
      std::string::npos);
  const Json again =
      ok("mesh_complete_task",
         {{"task_id", task}, {"result", "fixed it"}, {"evidence", {{"test_like_terminal", 1}}}});
  // Completing the task twice is harmless: the repeat is answered with already set.
  EXPECT_EQ(again["already"], true);
  const Json refused = ok("mesh_fail_task", {{"task_id", task}, {"reason", "oops"}});
  EXPECT_EQ(refused["ok"], false);
  // A completed task cannot be turned into a failed one. The list below still shows one task, with
  // status completed.
  EXPECT_EQ(refused["blocked"], true);
  EXPECT_EQ(refused["failed"], false);

  const Json tasks = ok("mesh_list_tasks");
  ASSERT_EQ(tasks["count"], 1);
  EXPECT_EQ(tasks["tasks"][0]["status"], "completed");
  EXPECT_TRUE(tasks["tasks"][0]["updated_at"].get<std::string>().ends_with("+00:00"));
}

TEST_F(MeshE2E, TheLoopRunsItsRoundsAndFederationIsRefused) {
  // The argument is spelled maxRounds and the answer says max_rounds.
  const Json started = ok("mesh_loop_start", {{"goal", "ship it"}, {"maxRounds", 2}});
  EXPECT_EQ(started["active"], true);
  EXPECT_EQ(started["max_rounds"], 2);
  for (int round = 1; round <= 2; ++round) {
    const Json loop = ok("mesh_loop_tick");
    const Json& last = loop["rounds"].back();
    EXPECT_EQ(last["index"], round);
    std::vector<std::string> targets;
    for (const auto& d : last["dispatches"]) targets.push_back(d["target"]);
    EXPECT_EQ(targets, (std::vector<std::string>{"builder", "planner", "reviewer"}));
    // The loop stops by itself with its last round: active is true after round 1 and false after
    // round 2, in the answer to that same tick.
    EXPECT_EQ(loop["active"], round < 2);
  }
  EXPECT_EQ(ok("mesh_status")["loop_active"], false);
  // Two rounds of three peers each add 6 entries to the dispatch log.
  EXPECT_EQ(ok("mesh_status")["dispatch_log_len"], 6);
  EXPECT_EQ(error("mesh_loop_tick"), "Loop coordination error: loop is not active");

  for (const char* cmd :
       {"mesh_federation_status", "mesh_federation_list", "mesh_federation_connect"}) {
    const Json fed = ok(cmd);
    // Federation is refused inside a successful result, so callers must read ok and supported. The
    // error names the command that was called.
    EXPECT_EQ(fed["ok"], false);
    EXPECT_EQ(fed["supported"], false);
    EXPECT_EQ(fed["error"]["code"], "not_supported");
    EXPECT_EQ(fed["error"]["method"], cmd);
  }
}

TEST_F(MeshE2E, TheGuardJudgesClaimsByEvidence) {
  // Arguments for the guard, the expected verdict and the full list of reasons in order, so an
  // extra reason also fails.
  struct Case {
    Json args;
    bool allowed;
    std::vector<std::string> reasons;
  };
  // Three file changes with one git inspection as the sole sign of checking. Passed under
  // evidence, that is enough for the claim to be allowed.
  const Json eight = {{"file_mutations", 3},    {"terminal_runs", 0},     {"test_like_terminal", 0},
                      {"browser_snapshots", 0}, {"browser_navigates", 0}, {"git_inspect", 1},
                      {"failed_tools", 0},      {"tool_count", 0}};
  // Without a claim there is nothing to refuse, so empty arguments are allowed. A bare claim is
  // refused, and so is one with a failed tool even when a session exists. The fourth case uses the
  // claimedComplete spelling and puts git_inspect beside the flags instead of under evidence; it
  // is expected to be refused.
  const std::vector<Case> cases = {
      {Json::object(), true, {}},
      {{{"claimed_complete", true}}, false, {"no session, ledger, or tool evidence"}},
      {{{"claimed_complete", true}, {"has_session", true}, {"evidence", eight}}, true, {}},
      {{{"claimedComplete", true},
        {"has_evidence_ledger", true},
        {"has_mutations", true},
        {"git_inspect", 1}},
       false,
       {"mutations without verify evidence (terminal/test/browser/git)"}},
      {{{"claimed_complete", true}, {"has_session", true}, {"failed_tools", 1}},
       false,
       {"failed tools present \u2014 cannot trust completion"}},
  };
  for (const auto& c : cases) {
    const Json verdict = ok("supervisor_completion_guard", c.args);
    EXPECT_EQ(verdict["allowed"], c.allowed) << c.args.dump();
    EXPECT_EQ(verdict["reasons"].get<std::vector<std::string>>(), c.reasons) << c.args.dump();
  }
  // The summary has no field for browser_navigates, and four of them do not set
  // has_verify_evidence. Counters that were not given come back as 0, and the test counter is
  // named test_like here.
  const Json summary =
      ok("supervisor_evidence_summary", {{"browser_navigates", 4}, {"tool_count", 2}});
  EXPECT_EQ(summary, Json({{"browser_snapshots", 0},
                           {"failed_tools", 0},
                           {"file_mutations", 0},
                           {"has_verify_evidence", false},
                           {"terminal_runs", 0},
                           {"test_like", 0},
                           {"tool_count", 2}}));
}

TEST_F(MeshE2E, BadInputChangesNothing) {
  // Status and board are captured before the bad calls and compared whole afterwards, so a refusal
  // that left a task, a log entry or a message behind would show.
  const Json status = ok("mesh_status");
  const Json board = ok("mesh_board_messages");
  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  };
  // Blank text counts as missing, and a reason is measured after trimming: " x" has one character
  // and needs two. Task t does not exist on this fresh host, yet the error is about the reason, so
  // the reason is checked before the task is looked up. The last case calls the agent's tool name
  // directly, which takes message where mesh_dispatch_task takes payload.
  const std::vector<Case> cases = {
      {"mesh_dispatch_task", {{"payload", "p"}}, "target required"},
      {"mesh_dispatch_task", {{"target", "builder"}}, "payload required"},
      {"mesh_fail_task", {{"reason", "broken"}}, "task_id required"},
      {"mesh_complete_task", {{"result", "done"}}, "task_id required"},
      {"mesh_fail_task", {{"task_id", "t"}, {"reason", " x"}}, "reason required (\u22652 chars)"},
      {"mesh_loop_start", {{"goal", " "}}, "Loop coordination error: goal cannot be empty"},
      {"zelk_mesh_dispatch", {{"target", "builder"}, {"message", "   "}}, "message required"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.cmd, c.args), c.error) << c.cmd;
  EXPECT_EQ(ok("mesh_status"), status);
  EXPECT_EQ(ok("mesh_board_messages"), board);
}

}  // namespace
}  // namespace zelk::testing

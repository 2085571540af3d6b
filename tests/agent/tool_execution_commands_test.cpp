// Running calls the tool runner holds, and batches of new ones, outside any turn: in process
// through the turn engine's path, or through the isolated runner when one is there.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tool_fixture.h"

namespace zelk::agent::testing {
namespace {

// Executing never approves by itself: a waiting call is refused and goes on waiting until an
// approval is given separately.
TEST_F(ToolCommandsTest, ExecuteRunsOnlyApprovedCalls) {
  const json pending = write_call("x.txt");
  EXPECT_EQ(error("agent_tool_execute", {{"id", pending["id"]}}),
            "invocation not approved (status=PendingApproval)");
  EXPECT_EQ(status_of(pending), "pending_approval");
  // Unlike approving and denying, this command reads the id at the top level only.
  EXPECT_EQ(error("agent_tool_execute", {{"input", {{"id", pending["id"]}}}}), "id required");
  EXPECT_EQ(error("agent_tool_execute", {{"id", "nope"}}), "invocation not found: nope");

  // The run is held back so that the execute command is the one that runs the call.
  ok("agent_tool_approve", {{"id", pending["id"]}, {"execute", false}});
  const json result = ok("agent_tool_execute", {{"id", pending["id"]}});
  EXPECT_EQ(result["success"], true);
  EXPECT_EQ(result["tool_call_id"], pending["id"]);
  EXPECT_TRUE(written("x.txt"));
  // Completion uses up the approval, so a second execute is refused by status.
  EXPECT_EQ(error("agent_tool_execute", {{"id", pending["id"]}}),
            "invocation not approved (status=Completed)");
}

// Each entry of a batch is prepared on its own and lands in one of three lists; a refused entry
// does not stop those after it.
TEST_F(ToolCommandsTest, ABatchRunsWhatTheRunnerApprovesAndReportsTheRest) {
  const json empty = ok("agent_tool_handle_batch", json::object());
  EXPECT_EQ(
      empty,
      json({{"executed", json::array()}, {"pending", json::array()}, {"failed", json::array()}}));
  // A "calls" value of the wrong type counts as an empty batch, not as an error.
  EXPECT_EQ(ok("agent_tool_handle_batch", {{"calls", "not an array"}}), empty);

  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the batch reads it.
  std::ofstream(workspace_ / "in.txt") << "content";
  // The five entries cover a bare string without a tool name, a read that runs at once, a write
  // that has to wait, a write forbidden in Plan mode, and a write that Execute mode lets run. The
  // outer conversation and workspace serve entries that bring none of their own.
  const json answer =
      ok("agent_tool_handle_batch",
         {{"conversation_id", "batch"},
          {"workspace_root", workspace_.string()},
          {"calls", json::array({
                        "zelk_read_file",
                        {{"tool_name", "zelk_read_file"}, {"arguments", {{"path", "in.txt"}}}},
                        {{"toolName", "zelk_write_file"},
                         {"arguments", {{"path", "w.txt"}, {"content", "x"}}},
                         {"conversationId", "own"}},
                        {{"tool_name", "zelk_write_file"}, {"mode", "plan"}},
                        {{"tool_name", "zelk_write_file"},
                         {"mode", "execute"},
                         {"arguments", {{"path", "e.txt"}, {"content", "y"}}}},
                    })}});

  const json& executed = answer["executed"];
  ASSERT_EQ(executed.size(), 2u) << answer.dump();
  EXPECT_EQ(executed[0]["invocation"]["tool_name"], "zelk_read_file");
  EXPECT_EQ(executed[0]["invocation"]["status"], "approved");
  EXPECT_EQ(executed[0]["invocation"]["conversation_id"], "batch");
  EXPECT_EQ(executed[0]["result"]["output"], "content");
  EXPECT_EQ(executed[1]["invocation"]["grade"], "safe");  // Execute mode, per call
  EXPECT_TRUE(written("e.txt"));

  ASSERT_EQ(answer["pending"].size(), 1u);
  // The entry's own conversation id takes precedence over the one given for the batch.
  EXPECT_EQ(answer["pending"][0]["conversation_id"], "own");
  EXPECT_EQ(answer["pending"][0]["status"], "pending_approval");
  EXPECT_FALSE(written("w.txt"));

  // The first failure has no "tool" key because no name could be read from that entry; the second
  // names its tool.
  EXPECT_EQ(
      answer["failed"],
      json::array({
          {{"error", "tool_name required"}},
          {{"tool", "zelk_write_file"}, {"error", "tool forbidden in Plan mode: zelk_write_file"}},
      }));
  // The batch writes into no conversation.
  EXPECT_FALSE(in_table("batch"));
}

// With no isolated runner set, the command runs the call in process. Unlike plain execute it
// accepts a waiting call, approving it on the way.
TEST_F(ToolCommandsTest, TheInProcessFallbackApprovesWaitingCallsAndRefusesSettledOnes) {
  const json pending = write_call("iso.txt");
  const json result = ok("agent_tool_execute_isolated", {{"id", pending["id"]}});
  EXPECT_EQ(result["success"], true);
  EXPECT_TRUE(written("iso.txt"));
  // The implied approval is audited like an explicit one, and only once.
  EXPECT_EQ(audit_entries(pending["id"], "approved"), 1u);
  // It ran once; asking again runs nothing.
  EXPECT_EQ(error("agent_tool_execute_isolated", {{"id", pending["id"]}}),
            "invocation not approved (status=Completed)");

  const json denied = write_call("denied.txt");
  ok("agent_tool_deny", {{"id", denied["id"]}});
  EXPECT_EQ(error("agent_tool_execute_isolated", {{"id", denied["id"]}}),
            "invocation not approved (status=Denied)");
  EXPECT_FALSE(written("denied.txt"));
  EXPECT_EQ(status_of(denied), "denied");

  EXPECT_EQ(error("agent_tool_execute_isolated", {{"id", 3}}), "id required");
  EXPECT_EQ(error("agent_tool_execute_isolated", {{"id", "nope"}}), "invocation not found: nope");
}

// Replaces the runner process with a lambda that records what it was given and returns a response
// chosen by the test, so no process is started.
class IsolatedRunnerTest : public ToolCommandsTest {
 protected:
  void SetUp() override {
    ToolCommandsTest::SetUp();
    // A test must set response_ before it issues the command, since the lambda returns whatever is
    // held there at that moment.
    ctx_.isolated_runner = [this](const std::string& tool, const std::string& arguments,
                                  const std::optional<std::string>& root)
        -> std::expected<IsolatedRunResponse, std::string> {
      runs_ += 1;
      last_ = {tool, arguments, root.value_or("")};
      return response_;
    };
  }
  // Atomic because the concurrency test issues commands from many threads. The other two members
  // are plain and rely on a single thread getting as far as the runner.
  std::atomic<int> runs_ = 0;
  std::vector<std::string> last_;
  std::expected<IsolatedRunResponse, std::string> response_;
};

TEST_F(IsolatedRunnerTest, TheRunnerProcessRunsAClaimedCallOnceAndItsOutcomeIsKept) {
  const json call = write_call("r.txt");
  const std::string id = call["id"];
  response_ = IsolatedRunResponse{tools::ToolResult{id, "ran outside", true}, std::nullopt};
  const json result = ok("agent_tool_execute_isolated", {{"id", id}});
  EXPECT_EQ(result, json({{"tool_call_id", id}, {"output", "ran outside"}, {"success", true}}));
  // The runner is handed the tool name, the argument text exactly as prepared and the workspace
  // root.
  EXPECT_EQ(last_, (std::vector<std::string>{"zelk_write_file", call["arguments_json"],
                                             workspace_.string()}));
  // Not run in process, and recorded as run.
  EXPECT_FALSE(written("r.txt"));
  // The outside result is written back to the stored call, which is what makes both execute
  // commands refuse it afterwards.
  const json stored = ok("agent_tool_get", {{"id", id}});
  EXPECT_EQ(stored["status"], "completed");
  EXPECT_EQ(stored["result"]["output"], "ran outside");
  EXPECT_EQ(audit_entries(id, "completed"), 1u);
  EXPECT_EQ(error("agent_tool_execute_isolated", {{"id", id}}),
            "invocation not approved (status=Completed)");
  EXPECT_EQ(error("agent_tool_execute", {{"id", id}}),
            "invocation not approved (status=Completed)");
  EXPECT_EQ(runs_, 1);

  const json denied = write_call("d.txt");
  ok("agent_tool_deny", {{"id", denied["id"]}});
  EXPECT_EQ(error("agent_tool_execute_isolated", {{"id", denied["id"]}}),
            "invocation not approved (status=Denied)");
  // The count is still 1, so the denied call was turned away before the runner was reached.
  EXPECT_EQ(runs_, 1);
}

TEST_F(IsolatedRunnerTest, FailuresOfTheRunnerFailTheCall) {
  struct Case {
    std::expected<IsolatedRunResponse, std::string> response;
    std::string error;
  };
  // Three ways to fail: the runner itself can't be used, it reports an error from the tool, or it
  // returns neither a result nor an error. The last gets a general text so that the call never
  // fails without a reason.
  const Case cases[] = {
      {std::unexpected(std::string("agent-runner stdin missing")), "agent-runner stdin missing"},
      {IsolatedRunResponse{std::nullopt, "tool exploded"}, "tool exploded"},
      {IsolatedRunResponse{}, "agent-runner failed"},
  };
  for (const auto& c : cases) {
    // Each case needs a new call, because the one before it is already recorded as failed.
    const json call = write_call("f.txt");
    response_ = c.response;
    EXPECT_EQ(error("agent_tool_execute_isolated", {{"id", call["id"]}}), c.error);
    const json stored = ok("agent_tool_get", {{"id", call["id"]}});
    // The error goes both to the caller and into the record, so the call does not stay in a
    // running state.
    EXPECT_EQ(stored["status"], "failed");
    EXPECT_EQ(stored["error"], c.error);
  }
}

// All callers start from a call that still waits, so the implied approval and the claim to run it
// are both contested.
TEST_F(IsolatedRunnerTest, ConcurrentIsolatedRunsOfOneCallRunItOnce) {
  const std::string id = write_call("c.txt")["id"];
  response_ = IsolatedRunResponse{tools::ToolResult{id, "ok", true}, std::nullopt};
  constexpr int kCallers = 20;
  std::atomic<int> succeeded = 0;
  {
    // Leaving this scope joins the threads, so the counters are final when they are checked.
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&] {
        if (call("agent_tool_execute_isolated", {{"id", id}})) succeeded += 1;
      });
    }
  }
  EXPECT_EQ(succeeded, 1);
  // Counts entries into the runner itself, which would expose a second run even if its caller had
  // been given an error.
  EXPECT_EQ(runs_, 1);
}

}  // namespace
}  // namespace zelk::agent::testing

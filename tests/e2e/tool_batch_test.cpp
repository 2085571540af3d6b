// Tool batches through the built program against the loopback provider: a call that needs
// the user's approval pauses the turn and writes nothing; the front end settles it and
// continues the turn on the wire; tools that keep failing trip the breaker.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/tool_turn_fixture.h"
#include "support/sse_script.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

// The first two tests let a scripted model ask for a file write in chat mode, check that the turn
// stops there, then settle the call with settle() and resume it with continue_tools(). The third
// runs in agent mode, where a failing read goes round without any pause until the breaker ends the
// turn. Evidence comes from three places: the command results, the stream events the host emitted
// and the request bodies the provider recorded.
const std::string kBatchWriteArgs = R"({"path":"out.txt","content":"hello"})";
const std::string kBreakerText =
    "Stopped after three consecutive all-failure tool batches. The last tool error is the "
    "active blocker; change the path, arguments, permissions, or approach before retrying.";

// Payloads keep the order of host.events(), so back() is the latest stream event. Callers that use
// back() need at least one such event.
std::vector<Json> stream_events(HostProcess& host) {
  std::vector<Json> out;
  for (const auto& e : host.events()) {
    if (e["event"] == "agent-chat-stream") out.push_back(e["payload"]);
  }
  return out;
}

class ToolBatchE2E : public ToolTurnE2E {
 protected:
  // Settles the pending call through the approval commands; false when this build has none.
  bool settle(const std::string& cmd, const Json& pending) {
    Json args = {{"id", pending["id"]}, {"tool_call_id", pending["tool_call_id"]}};
    // Only an approval carries the fingerprint; a denial runs nothing that it would have to match.
    if (cmd == "agent_tool_approve") args["param_fingerprint"] = pending["param_fingerprint"];
    const Json response = host_->call(cmd, args);
    // Just this one error makes the caller skip its test. Another failure is recorded below and
    // still returns true, so the test fails and is not skipped.
    if (response["ok"] == false &&
        response.value("error", "").starts_with("command not yet wired")) {
      return false;
    }
    EXPECT_EQ(response["ok"], true) << response.dump();
    return true;
  }
};

TEST_F(ToolBatchE2E, AWriteInChatModePausesUntilItIsApproved) {
  provider_.push(call_reply("call-w", "zelk_write_file", kBatchWriteArgs));
  provider_.push(text_reply("Written."));
  const Json result = send("write out.txt", "chat");

  ASSERT_EQ(result["pending_approvals"].size(), 1u) << result.dump();
  const Json pending = result["pending_approvals"][0];
  EXPECT_EQ(pending["tool_name"], "zelk_write_file");
  EXPECT_EQ(pending["tool_call_id"], "call-w");
  EXPECT_EQ(pending["grade"], "confirm");
  EXPECT_EQ(pending["arguments_json"], kBatchWriteArgs);
  // The stream closes with done set even though the turn is unfinished; awaiting_tool_continue
  // tells a pause from a real end.
  const Json closing = stream_events(*host_).back();
  EXPECT_EQ(closing["done"], true);
  EXPECT_EQ(closing["awaiting_tool_continue"], true);
  EXPECT_EQ(closing["pending_approvals"], 1);
  EXPECT_FALSE(fs::exists(project_ / "out.txt"));
  // One request so far: the second queued reply is still unused.
  EXPECT_EQ(provider_.request_count(), 1u);

  // Continuing too early is no error. It reports the one open approval, runs nothing and leaves
  // the turn ready to be continued later.
  const Json early = continue_tools();
  EXPECT_EQ(early["continued"], false);
  EXPECT_EQ(early["note"], "still waiting for tool approvals");
  EXPECT_EQ(early["pending_loop_remaining"], 1);
  EXPECT_FALSE(fs::exists(project_ / "out.txt"));

  if (!settle("agent_tool_approve", pending)) GTEST_SKIP() << "no approval command yet";
  const Json continued = continue_tools();
  EXPECT_EQ(continued["continued"], true);
  EXPECT_EQ(continued["reply"], "Written.");
  EXPECT_EQ(read_file_bytes(project_ / "out.txt"), "hello");
  EXPECT_EQ(stream_events(*host_).back()["continue_after_tools"], true);
}

TEST_F(ToolBatchE2E, ADenialReachesTheModelAsADenial) {
  provider_.push(call_reply("call-w", "zelk_write_file", kBatchWriteArgs));
  provider_.push(text_reply("Not writing it."));
  const Json result = send("write out.txt", "chat");
  ASSERT_EQ(result["pending_approvals"].size(), 1u) << result.dump();
  if (!settle("agent_tool_deny", result["pending_approvals"][0])) {
    GTEST_SKIP() << "no denial command yet";
  }
  const Json continued = continue_tools();
  EXPECT_EQ(continued["reply"], "Not writing it.");
  // Request 0 brought the tool call and request 1 is the resumed turn. at() throws if the turn
  // never reached the provider again.
  const Json sent = Json::parse(provider_.requests().at(1).body)["messages"];
  EXPECT_EQ(sent.back()["tool_call_id"], "call-w");
  EXPECT_EQ(sent.back()["content"],
            "Tool `zelk_write_file` was denied by the user. Do not retry without an explicit new "
            "request.");
  EXPECT_FALSE(fs::exists(project_ / "out.txt"));
}

TEST_F(ToolBatchE2E, ThreeAllFailureBatchesTripTheBreaker) {
  // One reply is queued but three requests are expected, so the test counts on the provider
  // repeating it. Each round then holds one failed read, which makes three all-failure batches in
  // a row.
  provider_.push(call_reply("call-r", "zelk_read_file", R"({"path":"missing.txt"})"));
  const Json result = send("read missing.txt", "agent");
  EXPECT_EQ(provider_.request_count(), 3u);
  const std::string reply = result["reply"];
  // Only the ending is compared, so text may stand before the breaker's message.
  EXPECT_TRUE(reply.ends_with(kBreakerText)) << reply;
  ASSERT_EQ(result["tool_results"].size(), 3u);
  for (const auto& r : result["tool_results"]) EXPECT_EQ(r["success"], false) << r.dump();

  std::vector<Json> breaker;
  for (const auto& e : stream_events(*host_)) {
    // Events are picked by the presence of the key, whatever its value, so the size check below
    // also catches a stray event that carries it as false.
    if (e.contains("failure_circuit_breaker")) breaker.push_back(e);
  }
  ASSERT_EQ(breaker.size(), 1u);
  EXPECT_EQ(breaker[0]["failure_circuit_breaker"], true);
  EXPECT_EQ(breaker[0]["failed_batch_streak"], 3);
  EXPECT_EQ(breaker[0]["delta"], kBreakerText);
  EXPECT_EQ(stream_events(*host_).back()["done"], true);
}

}  // namespace
}  // namespace zelk::testing

// The approval cycle, the ask-user question and the tool audit through the built program,
// driven as the front end drives them, against the loopback provider.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "e2e/tool_turn_fixture.h"
#include "support/sse_script.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

// The first three tests queue two scripted model replies and send a turn: the first reply asks for
// a tool, which leaves the turn waiting, and the second is used once the call is settled and the
// turn goes on. In between the test plays the front end, listing the waiting call and approving,
// denying or answering it. Results are checked on both sides, in the command answers and in the
// messages the provider received. The last test needs no model: it runs a batch of reads directly
// and counts the rows they leave in the audit.
const std::string kWriteArgs = R"({"path":"out.txt","content":"hello"})";

using ToolApprovalE2E = ToolTurnE2E;

TEST_F(ToolApprovalE2E, APendingWriteIsApprovedRunAndTheTurnFinishes) {
  provider_.push(call_reply("call-w", "zelk_write_file", kWriteArgs));
  provider_.push(text_reply("Written."));
  send("write out.txt", "chat");
  EXPECT_FALSE(fs::exists(project_ / "out.txt"));

  const Json pending = expect_ok(*host_, "agent_tool_pending");
  // ASSERT ends the test here, because pending[0] below must not index an empty array.
  ASSERT_EQ(pending.size(), 1u) << pending.dump();
  EXPECT_EQ(pending[0]["tool_name"], "zelk_write_file");
  EXPECT_EQ(pending[0]["status"], "pending_approval");
  EXPECT_EQ(pending[0]["conversation_id"], "conv");
  // The argument text has to come back unchanged, key order included, so it is compared as a
  // string and not as parsed JSON.
  EXPECT_EQ(pending[0]["arguments_json"], kWriteArgs);
  const std::string id = pending[0]["id"];

  // A stale fingerprint and an unknown id change nothing.
  EXPECT_EQ(expect_error(*host_, "agent_tool_approve",
                         {{"id", id}, {"param_fingerprint", "ffffffffffffffff"}}),
            "parameter fingerprint mismatch (TOCTOU guard)");
  EXPECT_EQ(expect_error(*host_, "agent_tool_approve", {{"id", "no-such-call"}}),
            "invocation not found: no-such-call");
  EXPECT_EQ(expect_ok(*host_, "agent_tool_get", {{"id", id}})["status"], "pending_approval");
  EXPECT_FALSE(fs::exists(project_ / "out.txt"));

  // The fingerprint is copied from the listed row, which ties the approval to the arguments the
  // user was shown. This call nests its fields under "input", while the refused ones above pass
  // them flat.
  const Json approved = expect_ok(*host_, "agent_tool_approve",
                                  {{"input",
                                    {{"id", id},
                                     {"tool_call_id", "call-w"},
                                     {"param_fingerprint", pending[0]["param_fingerprint"]}}}});
  EXPECT_EQ(approved["success"], true);
  EXPECT_EQ(approved["ready_to_continue"], true);
  // The file is there before continue_tools() runs: approving performs the write, and continuing
  // only carries the result to the model.
  EXPECT_EQ(read_file_bytes(project_ / "out.txt"), "hello");
  EXPECT_TRUE(expect_ok(*host_, "agent_tool_pending").empty());
  // A settled call cannot be turned round, so a denial after the write is refused.
  EXPECT_EQ(expect_error(*host_, "agent_tool_deny", {{"id", id}}),
            "invocation not deniable: Completed");

  const Json continued = continue_tools();
  EXPECT_EQ(continued["reply"], "Written.");
  // The resumed request ends with the tool's result, paired with the model's call by id and
  // holding the same output the approval returned.
  EXPECT_EQ(last_sent().back()["tool_call_id"], "call-w");
  EXPECT_EQ(last_sent().back()["content"], approved["output"]);
}

// A denial is worded twice: a short error for the front end's row and a full sentence for the
// model. It counts as settled, so the turn can continue just as after an approval.
TEST_F(ToolApprovalE2E, ADeniedWriteReachesTheModelAsDenied) {
  provider_.push(call_reply("call-w", "zelk_write_file", kWriteArgs));
  provider_.push(text_reply("Not writing it."));
  send("write out.txt", "chat");
  const Json pending = expect_ok(*host_, "agent_tool_pending");
  ASSERT_EQ(pending.size(), 1u);

  const Json denied =
      expect_ok(*host_, "agent_tool_deny", {{"id", pending[0]["id"]}, {"toolCallId", "call-w"}});
  EXPECT_EQ(denied["invocation"]["error"], "denied by user");
  EXPECT_EQ(denied["ready_to_continue"], true);
  EXPECT_EQ(expect_error(*host_, "agent_tool_approve", {{"id", pending[0]["id"]}}),
            "invocation not approvable: Denied");

  EXPECT_EQ(continue_tools()["reply"], "Not writing it.");
  EXPECT_EQ(last_sent().back()["content"],
            "Tool `zelk_write_file` was denied by the user. Do not retry without an explicit new "
            "request.");
  EXPECT_FALSE(fs::exists(project_ / "out.txt"));
}

TEST_F(ToolApprovalE2E, AQuestionIsAnsweredAndTheTurnResumesWithTheAnswer) {
  // The answer resumes the turn on its own, so the provider's address comes from the store.
  expect_ok(*host_, "credential_put",
            {{"id", "provider.openai.base_url"}, {"secret", provider_.base_url()}});
  provider_.push(call_reply("call-q", "zelk_ask_user",
                            R"({"prompt":"Which colour?","options":["Red","Green"]})"));
  provider_.push(text_reply("Green it is."));
  const Json result = send("paint it", "agent");
  ASSERT_EQ(result["pending_questions"].size(), 1u) << result.dump();

  const auto asked = host_->wait_event("agent-ask-user");
  ASSERT_TRUE(asked);
  const Json question = (*asked)["payload"]["question"];
  EXPECT_EQ((*asked)["payload"]["conversation_id"], "conv");
  EXPECT_EQ(question["prompt"], "Which colour?");
  EXPECT_EQ(question["tool_call_id"], "call-q");

  // Options are offered as plain texts but chosen by id. Ids count from one, so "opt-2" is the
  // second option, Green.
  const Json answer = expect_ok(*host_, "agent_chat_ask_user_answer",
                                {{"conversation_id", "conv"},
                                 {"question_id", question["id"]},
                                 {"selected_ids", Json::array({"opt-2"})}});
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["remaining_open"], 0);
  // The answer command runs the rest of the turn itself, so there is no continue_tools() call
  // here.
  EXPECT_EQ(answer["continued"]["reply"], "Green it is.");
  const Json told = last_sent().back();
  EXPECT_EQ(told["tool_call_id"], "call-q");
  // The tool message holds JSON as text inside the request's own JSON, hence the second parse.
  EXPECT_EQ(Json::parse(told["content"].get<std::string>())["selected_labels"],
            Json::array({"Green"}));

  // With no question open the command still succeeds and explains itself in a note.
  EXPECT_EQ(expect_ok(*host_, "agent_ask_user_answer",
                      {{"conversation_id", "conv"}, {"text", "x"}})["note"],
            "no pending ask_user for conversation");
}

TEST_F(ToolApprovalE2E, TheAuditAndTheTimelineShowTheCalls) {
  std::ofstream(project_ / "in.txt") << "x";
  Json calls = Json::array();
  // More calls than the 80 rows the timeline returns below, so that cut can be seen.
  for (int i = 0; i < 85; ++i) {
    calls.push_back({{"tool_name", "zelk_read_file"}, {"arguments", {{"path", "in.txt"}}}});
  }
  const Json batch = expect_ok(
      *host_, "agent_tool_handle_batch",
      {{"conversation_id", "c"}, {"workspace_root", project_.string()}, {"calls", calls}});
  ASSERT_EQ(batch["executed"].size(), 85u);

  const Json audit = expect_ok(*host_, "agent_tool_audit");
  // Two rows for a call, "prepared" and "completed": 85 calls give 170 rows, at indexes 0 to 169.
  ASSERT_EQ(audit.size(), 170u);
  EXPECT_EQ(audit[0]["message"], "prepared");
  EXPECT_EQ(audit[0]["invocation_id"], batch["executed"][0]["invocation"]["id"]);
  EXPECT_EQ(audit[169]["message"], "completed");
  EXPECT_EQ(audit[169]["invocation_id"], batch["executed"][84]["invocation"]["id"]);

  // A negative number and a number written as text both fall back to 80 rows. The newest rows are
  // the ones kept, oldest first, so rows[79] belongs to call 84, the last one.
  for (const Json& limit : {Json(-1), Json("5")}) {
    const Json rows =
        expect_ok(*host_, "agent_tool_timeline", {{"conversation_id", "c"}, {"limit", limit}});
    ASSERT_EQ(rows.size(), 80u) << limit.dump();
    EXPECT_EQ(rows[79]["invocation_id"], batch["executed"][84]["invocation"]["id"]);
    EXPECT_EQ(rows[79]["status"], "completed");
    EXPECT_EQ(rows[79]["success"], true);
  }
  // Without a conversation id the limit of 1 yields the last audit row, in the same shape.
  const Json newest = expect_ok(*host_, "agent_tool_timeline", {{"limit", 1}});
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest[0], audit[169]);
}

}  // namespace
}  // namespace zelk::testing

// Calls waiting in the tool runner and the commands that settle them: preparing, approving
// (and running), denying, listing and reading one, with a real runner, real files, a real
// store and the turn engine's way of running calls.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "tool_fixture.h"

namespace zelk::agent::testing {
namespace {

// Covers how the call text is assembled from the accepted argument keys, then how mode, nesting
// and bad input change the outcome. Preparing may approve a call, but running it is always a
// separate step.
TEST_F(ToolCommandsTest, PrepareBuildsTheArgumentTextAndNeverRuns) {
  struct Case {
    json args;
    std::string arguments_json;
  };
  // An object under "arguments" is dumped compactly, while a string there is dumped as a JSON
  // string, quotes and escapes included. A string under "arguments_json" wins over "arguments" and
  // is kept byte for byte, odd spacing included; an object under "argumentsJson" is dumped. With
  // none of these keys the text is "{}".
  const Case cases[] = {
      {{{"arguments", {{"path", "a"}}}}, R"({"path":"a"})"},
      {{{"arguments", "{\"path\":\"a\"}"}}, R"("{\"path\":\"a\"}")"},
      {{{"arguments_json", "{ \"path\" :\"b\" }"}, {"arguments", {{"path", "x"}}}},
       "{ \"path\" :\"b\" }"},
      {{{"argumentsJson", {{"path", "c"}}}}, R"({"path":"c"})"},
      {json::object(), "{}"},
  };
  for (const auto& c : cases) {
    json args = c.args;
    args["tool_name"] = "zelk_read_file";
    const json record = ok("agent_tool_prepare", args);
    EXPECT_EQ(record["arguments_json"], c.arguments_json) << c.args.dump();
    // The fingerprint is taken over the exact argument text, so a change in spacing alone would be
    // hashed as different input.
    EXPECT_EQ(record["param_fingerprint"], tools::param_fingerprint(c.arguments_json));
  }

  // Keys under "input" win; a safe call is approved but not run.
  const json safe =
      ok("agent_tool_prepare", {{"input",
                                 {{"toolName", "write_file"},
                                  {"arguments", {{"path", "safe.txt"}, {"content", "x"}}},
                                  {"conversationId", "c1"},
                                  {"workspaceRoot", workspace_.string()},
                                  {"mode", "EXECUTE"}}},
                                {"tool_name", "zelk_read_file"}});
  // The short name "write_file" is stored under its prefixed form, and the outer "tool_name" is
  // ignored because "input" is present.
  EXPECT_EQ(safe["tool_name"], "zelk_write_file");
  EXPECT_EQ(safe["status"], "approved");
  // Execute mode, accepted here in upper case, is what grades this write as safe; the write two
  // checks below has no such mode and has to wait.
  EXPECT_EQ(safe["grade"], "safe");
  EXPECT_EQ(safe["conversation_id"], "c1");
  EXPECT_EQ(safe["workspace_root"], workspace_.string());
  EXPECT_FALSE(written("safe.txt"));
  EXPECT_EQ(write_call("p.txt")["status"], "pending_approval");

  // An "input" that is not an object does not fall back to the outer keys, so the valid-looking
  // outer "tool_name" is not used.
  EXPECT_EQ(error("agent_tool_prepare", {{"input", "zelk_read_file"}, {"tool_name", "x"}}),
            "tool_name required");
  EXPECT_EQ(error("agent_tool_prepare", {{"tool_name", 7}}), "tool_name required");
  EXPECT_EQ(error("agent_tool_prepare", {{"tool_name", "zelk_write_file"}, {"mode", "plan"}}),
            "tool forbidden in Plan mode: zelk_write_file");
  EXPECT_EQ(error("agent_tool_prepare", {{"tool_name", "zelk_nope"}}), "unknown tool: zelk_nope");
  // A text that is not JSON is answered with the reader's fault, and nothing waits.
  EXPECT_EQ(error("agent_tool_prepare", {{"tool_name", "zelk_read_file"}, {"arguments_json", "{"}}),
            "arguments_json is not valid JSON: EOF while parsing an object at line 1 column 1");
  // Only p.txt waits: the read calls and the Execute-mode write were not left pending, and the
  // refused ones left no record among the waiting calls.
  EXPECT_EQ(ok("agent_tool_pending").size(), 1u);
}

// The answer of an approval carries the arguments up to a bound: the caller sent them, and a
// settled call keeps no more of them. The run got them whole.
TEST_F(ToolCommandsTest, AnApprovalAnswersTheArgumentsUpToABound) {
  // One mebibyte, 1048576 bytes, chosen to be well past the bound on kept arguments.
  const std::string content(1u << 20, 'x');
  const json call = prepare("zelk_write_file", {{"path", "big.txt"}, {"content", content}});
  const std::string id = call["id"];
  const json answer = ok("agent_tool_approve", {{"id", id}});
  // The size on disk shows that the tool ran with the full text and that the cut came only
  // afterwards.
  EXPECT_EQ(std::filesystem::file_size(workspace_ / "big.txt"), content.size());
  const std::string shown = answer["invocation"]["arguments_json"];
  // The 15 extra bytes are the marker: 1 for the newline, 3 for the ellipsis in UTF-8 and 11 for
  // "[truncated]".
  EXPECT_EQ(shown.size(), tools::kKeptArgumentsBytes + 15);
  EXPECT_TRUE(shown.ends_with("\n\xE2\x80\xA6[truncated]"));
  // The fingerprint still belongs to the full arguments, so it can't be recomputed from the
  // shortened text.
  EXPECT_EQ(answer["invocation"]["param_fingerprint"], call["param_fingerprint"]);
  const json settled = ok("agent_tool_get", {{"id", id}});
  EXPECT_EQ(settled["arguments_json"], shown);
  EXPECT_EQ(settled["status"], "completed");
}

// Follows one call from waiting to completed and checks that the pending list, the single lookup
// and the approval answer agree on it.
TEST_F(ToolCommandsTest, ApprovingRunsTheCallOnce) {
  const json call = write_call("out.txt");
  const std::string id = call["id"];
  const json pending = ok("agent_tool_pending");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0], call);
  EXPECT_EQ(ok("agent_tool_get", {{"id", id}}), call);

  // Approval takes its id from inside "input" as well as from the top level.
  const json answer = ok("agent_tool_approve", {{"input", {{"id", id}}}});
  EXPECT_TRUE(written("out.txt"));
  // The answer carries the record as it stood at approval, so it says "approved" although the run
  // is over; a fresh lookup below says "completed".
  EXPECT_EQ(answer["invocation"]["status"], "approved");
  EXPECT_FALSE(answer["invocation"]["decided_at"].is_null());
  EXPECT_EQ(answer["result"]["tool_call_id"], id);
  EXPECT_EQ(answer["output"], answer["result"]["output"]);
  EXPECT_EQ(answer["success"], true);
  // With no tool call id in the request, the invocation id stands in for it.
  EXPECT_EQ(answer["tool_call_id"], id);
  EXPECT_EQ(answer["conversation_id"], nullptr);
  EXPECT_EQ(answer["pending_loop_remaining"], 0);
  // Nothing remains in a loop, yet ready_to_continue is false, because the call belongs to no
  // conversation that could go on.
  EXPECT_EQ(answer["ready_to_continue"], false);
  EXPECT_EQ(ok("agent_tool_get", {{"id", id}})["status"], "completed");
  EXPECT_TRUE(ok("agent_tool_pending").empty());

  // A call that ran is settled: approving it again runs nothing.
  EXPECT_EQ(error("agent_tool_approve", {{"id", id}}), "invocation not approvable: Completed");
  // A single "completed" entry in the audit log is the evidence that the refused second approval
  // did not run the tool again.
  EXPECT_EQ(audit_entries(id, "completed"), 1u);
}

// Approving and running can be split: the first approval only changes the status, and a second
// approval of the same call is accepted and runs it.
TEST_F(ToolCommandsTest, ApprovalWithoutTheRunLeavesTheCallForALaterOne) {
  open_conversation("c1", {"call-1"});
  const json call = write_call("later.txt", "c1");
  const std::string id = call["id"];
  // Only the boolean false holds the run back.
  const json held = ok("agent_tool_approve", {{"id", id}, {"execute", false}});
  // A held approval answers with the invocation alone; there is no result, output or loop state to
  // report yet.
  EXPECT_EQ(held.size(), 1u);
  EXPECT_EQ(held["invocation"]["status"], "approved");
  EXPECT_FALSE(written("later.txt"));
  // The loop waits for a result, not for a decision, so it keeps its id and the conversation gets
  // no message until the call has run.
  EXPECT_EQ(loop("c1").waiting_tool_call_ids, std::vector<std::string>{"call-1"});
  EXPECT_TRUE(messages("c1").empty());

  // The string "false" is not the boolean, so this approval does run the call. Naming "call-1"
  // then clears the loop's only waiting id.
  const json ran =
      ok("agent_tool_approve", {{"id", id}, {"execute", "false"}, {"toolCallId", "call-1"}});
  EXPECT_TRUE(written("later.txt"));
  EXPECT_EQ(ran["tool_call_id"], "call-1");
  EXPECT_EQ(ran["ready_to_continue"], true);
}

// A loop waiting on two ids is settled once by approval and once by denial. Each settlement
// removes its own id and adds a tool message, so the remaining count goes from 2 to 1 to 0, and
// only at 0 is the loop ready.
TEST_F(ToolCommandsTest, SettledCallsReachTheConversationAndItsPausedLoop) {
  open_conversation("c1", {"call-a", "call-b"});
  const json first = write_call("a.txt", "c1");
  const json second = write_call("b.txt", "c1");

  const json approved = ok("agent_tool_approve", {{"id", first["id"]}, {"tool_call_id", "call-a"}});
  EXPECT_EQ(approved["conversation_id"], "c1");
  EXPECT_EQ(approved["pending_loop_remaining"], 1);
  EXPECT_EQ(approved["ready_to_continue"], false);

  const json denied =
      ok("agent_tool_deny", {{"input", {{"id", second["id"]}, {"toolCallId", "call-b"}}}});
  // The denial text serves as the call's output, so the model receives an answer for a denied call
  // just as it does for one that ran.
  const std::string denial =
      "Tool `zelk_write_file` was denied by the user. Do not retry without an explicit new "
      "request.";
  EXPECT_EQ(denied["denied"], true);
  EXPECT_EQ(denied["output"], denial);
  EXPECT_EQ(denied["invocation"]["status"], "denied");
  EXPECT_EQ(denied["invocation"]["error"], "denied by user");
  EXPECT_EQ(denied["pending_loop_remaining"], 0);
  EXPECT_EQ(denied["ready_to_continue"], true);
  EXPECT_FALSE(written("b.txt"));

  const auto in_memory = messages("c1");
  // Must hold before the two messages are indexed below; the order is that of settlement, approval
  // first.
  ASSERT_EQ(in_memory.size(), 2u);
  EXPECT_EQ(in_memory[0].role, conversation::Role::Tool);
  EXPECT_EQ(in_memory[0].tool_call_id, "call-a");
  EXPECT_EQ(in_memory[0].tool_name, "zelk_write_file");
  EXPECT_EQ(in_memory[0].content, approved["output"]);
  EXPECT_EQ(in_memory[1].content, denial);
  // Each tool message gets an id of its own, even when both come from the same tool.
  EXPECT_NE(in_memory[0].id, in_memory[1].id);
  const auto paused = loop("c1");
  // The paused loop keeps its own copy of the results in request form, next to the conversation's
  // messages, and both have to grow together.
  ASSERT_EQ(paused.request_messages.size(), 2u);
  const auto& message = paused.request_messages[1];
  EXPECT_EQ(message.role, "tool");
  EXPECT_EQ(message.content, denial);
  EXPECT_EQ(message.tool_call_id, "call-b");
  EXPECT_EQ(message.name, "zelk_write_file");
  // A tool result answers a call and makes none, so this field stays unset.
  EXPECT_FALSE(message.tool_calls);
  EXPECT_TRUE(paused.waiting_tool_call_ids.empty());

  // Both messages were saved.
  const auto row = stored("c1");
  // Stops the test here if no row was saved, since the next check dereferences it.
  ASSERT_TRUE(row);
  EXPECT_EQ(row->body["messages"].size(), 2u);
}

// When no tool call id is given, the invocation id is tried against the loop's waiting list, and
// an id that is not in the list removes nothing.
TEST_F(ToolCommandsTest, TheInvocationIdClearsOnlyLoopsThatAwaitIt) {
  // A conversation without a paused loop is ready at once.
  open_conversation("free", {}, false);
  const json call = write_call("free.txt", "free");
  const json answer = ok("agent_tool_approve", {{"id", call["id"]}});
  EXPECT_EQ(answer["pending_loop_remaining"], 0);
  EXPECT_EQ(answer["ready_to_continue"], true);
  EXPECT_EQ(messages("free").size(), 1u);

  open_conversation("c2", {"model-call"});
  const json waiting = write_call("c2.txt", "c2");
  // The loop awaits "model-call", which is not the invocation id, so the denial settles the call
  // but one id still waits.
  EXPECT_EQ(ok("agent_tool_deny", {{"id", waiting["id"]}})["pending_loop_remaining"], 1);
  open_conversation("c3", {});
  const json by_id = write_call("c3.txt", "c3");
  // The invocation id is known only after preparing, so the list is filled in afterwards. Of its
  // two entries the denial clears the matching one and leaves "other", hence a remaining count of
  // 1.
  ctx_.state->paused_tool_loops.lock()->at("c3").waiting_tool_call_ids = {by_id["id"], "other"};
  EXPECT_EQ(ok("agent_tool_deny", {{"id", by_id["id"]}})["pending_loop_remaining"], 1);

  // A conversation that is not loaded still gets its loop settled.
  agent_state::PausedToolLoop unloaded_loop;
  unloaded_loop.waiting_tool_call_ids = {"x"};
  ctx_.state->paused_tool_loops.lock()->emplace("unloaded", unloaded_loop);
  const json unloaded = write_call("u.txt", "unloaded");
  EXPECT_EQ(ok("agent_tool_approve",
               {{"id", unloaded["id"]}, {"tool_call_id", "x"}})["ready_to_continue"],
            true);
  // Settling the loop does not load the conversation as a side effect.
  EXPECT_FALSE(in_table("unloaded"));
}

// An approver can send back the fingerprint of the arguments that were shown, and the approval is
// refused unless it matches the stored one. Other tests leave the key out, which is allowed.
TEST_F(ToolCommandsTest, TheFingerprintGuardsWhatTheApproverSaw) {
  const json call = write_call("f.txt");
  const std::string id = call["id"];
  EXPECT_EQ(error("agent_tool_approve", {{"id", id}, {"param_fingerprint", "0000000000000000"}}),
            "parameter fingerprint mismatch (TOCTOU guard)");
  // A fingerprint that is not a text does not switch the guard off.
  EXPECT_EQ(error("agent_tool_approve", {{"id", id}, {"paramFingerprint", 12}}),
            "parameter fingerprint mismatch (TOCTOU guard)");
  // The guard acts before the status changes: the call still waits, no file exists and no approval
  // is audited, so a correct approval can still follow.
  EXPECT_EQ(status_of(call), "pending_approval");
  EXPECT_FALSE(written("f.txt"));
  EXPECT_EQ(audit_entries(id, "approved"), 0u);

  ok("agent_tool_approve", {{"id", id}, {"paramFingerprint", call["param_fingerprint"]}});
  EXPECT_TRUE(written("f.txt"));
}

// Refused requests must leave the call, the audit log, the conversation and the paused loop as
// they were, so each of these is compared after all the cases have run.
TEST_F(ToolCommandsTest, BadInputChangesNothing) {
  open_conversation("c1", {"call-1"});
  const json call = write_call("bad.txt", "c1");
  const std::string id = call["id"];
  const auto audit_before = runner().tool_audit_snapshot();
  struct Case {
    const char* cmd;
    json args;
    std::string error;
  };
  // The id must be a string under the exact lower-case key. An "input" that is present but not an
  // object, even null, hides a valid outer id. Reading a call differs from approving and denying:
  // it looks at the top level only, so an id inside "input" is not found.
  const Case cases[] = {
      {"agent_tool_approve", nullptr, "id required"},
      {"agent_tool_approve", {{"id", 5}}, "id required"},
      {"agent_tool_approve", {{"input", "x"}, {"id", id}}, "id required"},
      {"agent_tool_approve", {{"input", {{"ID", id}}}}, "id required"},
      {"agent_tool_approve", {{"id", id + "x"}}, "invocation not found: " + id + "x"},
      {"agent_tool_deny", {{"id", json::array({id})}}, "id required"},
      {"agent_tool_deny", {{"input", nullptr}, {"id", id}}, "id required"},
      {"agent_tool_deny", {{"id", "nope"}}, "invocation not found: nope"},
      {"agent_tool_get", {{"input", {{"id", id}}}}, "id required"},
      {"agent_tool_get", {{"id", "nope"}}, "invocation not found: nope"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error(c.cmd, c.args), c.error) << c.cmd << " " << c.args.dump();
  }
  EXPECT_EQ(status_of(call), "pending_approval");
  EXPECT_EQ(runner().tool_audit_snapshot(), audit_before);
  EXPECT_TRUE(messages("c1").empty());
  EXPECT_EQ(loop("c1").waiting_tool_call_ids, std::vector<std::string>{"call-1"});
  EXPECT_TRUE(loop("c1").request_messages.empty());
}

TEST_F(ToolCommandsTest, ACallThatRanCannotBeDenied) {
  open_conversation("c1", {"late"});
  const json call = write_call("ran.txt", "c1");
  // No tool call id is sent here, so the loop goes on waiting for "late" and the refused denial
  // has something it could wrongly clear.
  ok("agent_tool_approve", {{"id", call["id"]}});
  const auto before = messages("c1");
  EXPECT_EQ(error("agent_tool_deny", {{"id", call["id"]}, {"tool_call_id", "late"}}),
            "invocation not deniable: Completed");
  EXPECT_EQ(status_of(call), "completed");
  // A refusal adds no denial message and leaves "late" waiting, although the request named it.
  EXPECT_EQ(messages("c1"), before);
  EXPECT_EQ(loop("c1").waiting_tool_call_ids, std::vector<std::string>{"late"});

  // An approval held back from running can still be taken back.
  const json held = write_call("held.txt");
  ok("agent_tool_approve", {{"id", held["id"]}, {"execute", false}});
  EXPECT_EQ(ok("agent_tool_deny", {{"id", held["id"]}})["invocation"]["status"], "denied");
  // Denial overrides the earlier approval, so the separate execute command refuses the call too.
  EXPECT_EQ(error("agent_tool_execute", {{"id", held["id"]}}),
            "invocation not approved (status=Denied)");
  EXPECT_FALSE(written("held.txt"));

  // Nor can a denied call be approved.
  const json denied = write_call("denied.txt");
  ok("agent_tool_deny", {{"id", denied["id"]}});
  EXPECT_EQ(error("agent_tool_approve", {{"id", denied["id"]}}),
            "invocation not approvable: Denied");
  EXPECT_FALSE(written("denied.txt"));
}

// Approving an already approved call is allowed, so many approvals can succeed together; the step
// from approved to running is what must let only one through.
TEST_F(ToolCommandsTest, TwentyApprovalsAtOnceRunTheCallOnce) {
  open_conversation("c1", {"call-1"});
  const std::string id = write_call("once.txt", "c1")["id"];
  constexpr int kApprovers = 20;
  // Every approval has passed the runner's check before any of them runs the call.
  std::latch all_approved(kApprovers);
  // The hook blocks each approver until all 20 have arrived. An approval refused before this point
  // would never arrive, and the others would wait forever.
  ctx_.after_approval_for_tests = [&](std::string_view) { all_approved.arrive_and_wait(); };
  // Sized up front so that each thread writes only its own slot and the vector never reallocates,
  // which makes a lock unnecessary.
  std::vector<protocol::Answer> answers(kApprovers);
  {
    // The inner scope ends by destroying the jthreads, which joins them, so every answer is in
    // place before it is read.
    std::vector<std::jthread> approvers;
    for (int i = 0; i < kApprovers; ++i) {
      // The index is captured by value because the loop changes it while the threads run.
      approvers.emplace_back([&, i] {
        answers[i] = call("agent_tool_approve", {{"id", id}, {"tool_call_id", "call-1"}});
      });
    }
  }
  int ran = 0;
  for (const auto& answer : answers) {
    if (answer) {
      ++ran;
      continue;
    }
    // Which text a losing approver gets depends on whether the winner is still running or already
    // done.
    EXPECT_TRUE(answer.error().text == "invocation not approved (status=Running)" ||
                answer.error().text == "invocation not approved (status=Completed)")
        << answer.error().text;
  }
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(audit_entries(id, "completed"), 1u);
  // The losers must not settle the loop again either: one run gives one message in the
  // conversation and one in the loop.
  EXPECT_EQ(messages("c1").size(), 1u);
  EXPECT_EQ(loop("c1").request_messages.size(), 1u);
}

}  // namespace
}  // namespace zelk::agent::testing

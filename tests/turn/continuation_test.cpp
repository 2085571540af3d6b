// Continuing a paused tool loop: when it runs, what it answers when it cannot, and how it
// shares the conversation's cancellation with other runs.
#include "turn/continuation.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/wait.h"
#include "turn/batch_fixture.h"
#include "turn/tool_batch.h"
#include "turn/turn_run.h"

namespace zelk::turn::testing {
namespace {

using zelk::testing::ProviderScript;

// Puts a paused loop straight into the state instead of running a turn until it pauses, so each
// test begins at continue_turn. store_ready_loop copies route_ into the loop, so a test that wants
// another route sets it before storing.
class ContinuationTest : public BatchTest {
 protected:
  // A loop whose waiting calls were all settled, over a conversation in the table.
  void store_ready_loop(conversation::ConversationMode mode = conversation::ConversationMode::Agent,
                        std::vector<std::string> waiting = {}) {
    agent_state::PausedToolLoop loop;
    loop.model = "gpt-4o-mini";
    loop.request_id = "r0";
    // The stored request starts with this one message; the message counts checked after a continue
    // build on it.
    loop.request_messages = {{"user", "hi", std::nullopt, std::nullopt, std::nullopt}};
    loop.waiting_tool_call_ids = std::move(waiting);
    loop.workspace_root = project_.string();
    loop.mode = mode;
    loop.base_url = route_;
    // Replaces any loop and conversation already stored, so a test can store again and start from
    // an empty history.
    ctx_.state->paused_tool_loops.lock()->insert_or_assign("c1", std::move(loop));
    ctx_.state->conversations.lock()->insert_or_assign("c1",
                                                       conversation::new_conversation("c1", "t"));
  }

  // The base URL the paused turn ran on.
  std::string route_ = provider_.base_url();

  // Collects the stream events and checks on the way that each is marked as a continuation and
  // that none carries timed_out.
  std::vector<json> continuation_events() {
    std::vector<json> out;
    for (const auto& e : events_->named("agent-chat-stream")) {
      EXPECT_EQ(e["continue_after_tools"], true) << e.dump();
      EXPECT_FALSE(e.contains("timed_out")) << e.dump();
      out.push_back(e);
    }
    return out;
  }
};

TEST_F(ContinuationTest, ArgumentsAndTheAnswersOfNothingToRun) {
  EXPECT_EQ(continue_turn(json::object()).error().text, "conversation_id required");
  // An id that is not a string counts as missing.
  EXPECT_EQ(continue_turn({{"conversation_id", 7}}).error().text, "conversation_id required");
  const json nothing = json::parse(R"({"conversation_id":"c1","continued":false,
      "note":"no paused tool loop \u2014 nothing to continue"})");
  EXPECT_EQ(*continue_turn({{"id", "c1"}}), nothing);
  // The unusable conversation_id is passed over and id is taken instead.
  EXPECT_EQ(*continue_turn({{"conversation_id", 7}, {"id", "c1"}}), nothing);

  store_ready_loop(conversation::ConversationMode::Agent, {"call-a", "call-b"});
  auto waiting = continue_turn({{"conversationId", "c1"}});
  ASSERT_TRUE(waiting);
  EXPECT_EQ((*waiting)["pending_loop_remaining"], 2);
  EXPECT_EQ((*waiting)["note"], "still waiting for tool approvals");
  // Asking too early changes nothing: the loop keeps both waiting calls, no event goes out and the
  // model is not asked.
  EXPECT_EQ(paused()->waiting_tool_call_ids, (std::vector<std::string>{"call-a", "call-b"}));
  EXPECT_TRUE(events_->lines().empty());
  EXPECT_EQ(provider_.request_count(), 0u);
}

TEST_F(ContinuationTest, AMissingKeyKeepsTheLoopForALaterContinue) {
  store_ready_loop();
  // Removes the key that SetUp put in place, so the continue fails before it has used up the loop.
  env_.clear();
  auto failed = continue_turn(continue_args());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "No API key for continue after tools");
  ASSERT_TRUE(paused());

  env_["OPENAI_API_KEY"] = "sk-later";
  provider_.push(text_reply("Back."));
  auto continued = continue_turn(continue_args());
  ASSERT_TRUE(continued) << continued.error().text;
  EXPECT_EQ((*continued)["reply"], "Back.");
  // The new key is sent, so the environment is read again on each continue and not remembered from
  // the failed one.
  EXPECT_EQ(provider_.requests()[0].headers.at("authorization"), "Bearer sk-later");
}

TEST_F(ContinuationTest, ItPausesAgainForACallThatWaitsAndRunsTheOthers) {
  // In chat mode the write has to wait for approval while the read runs at once, so one reply
  // exercises both paths.
  store_ready_loop(conversation::ConversationMode::Chat);
  { std::ofstream(project_ / "a.txt") << "alpha"; }
  provider_.push(calls_reply({{"call-w", "zelk_write_file", R"({"path":"b.txt","content":"x"})"},
                              {"call-r", "zelk_read_file", R"({"path":"a.txt"})"}}));
  auto continued = continue_turn(continue_args());
  ASSERT_TRUE(continued) << continued.error().text;
  ASSERT_EQ((*continued)["pending_approvals"].size(), 1u);
  EXPECT_EQ((*continued)["pending_approvals"][0]["tool_call_id"], "call-w");
  EXPECT_EQ((*continued)["tool_results"],
            json::parse(R"([{"tool_call_id":"call-r","tool_name":"zelk_read_file",
                "output":"alpha","success":true}])"));
  EXPECT_FALSE(std::filesystem::exists(project_ / "b.txt"));

  auto loop = paused();
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->waiting_tool_call_ids, std::vector<std::string>{"call-w"});
  // The loop stored anew keeps the request id of the turn that first paused.
  EXPECT_EQ(loop->request_id, "r0");
  ASSERT_EQ(loop->request_messages.size(), 3u);  // user, the calls, the read's result
  EXPECT_EQ(loop->request_messages.back().tool_call_id, "call-r");
  EXPECT_EQ(continuation_events().back()["pending_approvals"], 1);
  // While a call waits, the read's result is stored with the loop and not yet sent to the model.
  EXPECT_EQ(provider_.request_count(), 1u);
}

TEST_F(ContinuationTest, ThreeAllFailureBatchesTripItsOwnBreaker) {
  store_ready_loop();
  // The file is never created, so every round is a batch whose only call fails. The reply is
  // pushed once and serves all three rounds, which brings the streak to 3.
  provider_.push(calls_reply({{"call-1", "zelk_read_file", R"({"path":"missing.txt"})"}}));
  auto continued = continue_turn(continue_args());
  ASSERT_TRUE(continued) << continued.error().text;
  EXPECT_EQ((*continued)["tool_rounds"], 3);
  EXPECT_EQ((*continued)["reply"], kBreakerText);
  const auto events = continuation_events();
  // The failed batches add no events to this stream: there is one for the breaker's text and one
  // that ends the run.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (json{{"conversation_id", "c1"},
                             {"request_id", "r0"},
                             {"delta", kBreakerText},
                             {"done", false},
                             {"continue_after_tools", true},
                             {"failure_circuit_breaker", true},
                             {"failed_batch_streak", 3}}));
  EXPECT_EQ(events[1]["done"], true);
  EXPECT_FALSE(paused());
  // The breaker's text also becomes the conversation's last message, not just something streamed.
  EXPECT_EQ(ctx_.state->conversations.lock()->at("c1").messages.back().content, kBreakerText);
}

TEST_F(ContinuationTest, SixRoundsOfToolsEndWithoutAFinalAnswer) {
  store_ready_loop();
  { std::ofstream(project_ / "a.txt") << "alpha"; }
  // The read succeeds each time, which keeps the failure breaker out of the way and lets the run
  // reach its limit of rounds. One read in each of 6 rounds gives 6 results from 6 requests.
  provider_.push(calls_reply({{"call-r", "zelk_read_file", R"({"path":"a.txt"})"}}));
  auto continued = continue_turn(continue_args());
  ASSERT_TRUE(continued) << continued.error().text;
  EXPECT_EQ((*continued)["tool_rounds"], 6);
  EXPECT_EQ((*continued)["tool_results"].size(), 6u);
  EXPECT_EQ(provider_.request_count(), 6u);
}

TEST_F(ContinuationTest, AStreamErrorEndsTheRunWithTheErrorAndThePartialText) {
  store_ready_loop();
  // The connection breaks only once the partial text has arrived, so it is not tried again.
  ProviderScript cut = ProviderScript::sse({chunk({{"content", "part"}})});
  cut.hold_after_chunks = true;
  cut.abrupt_close = true;
  provider_.push(cut);
  protocol::Answer continued;
  // continue_turn blocks while the provider holds the stream, so it needs a thread of its own.
  std::thread run([&] { continued = continue_turn(continue_args()); });
  // An event on the stream proves the partial text has arrived. Releasing the provider before that
  // could break the connection with nothing received.
  ASSERT_TRUE(
      zelk::testing::wait_until([&] { return !events_->named("agent-chat-stream").empty(); }));
  provider_.release();
  // The join must come before continued is read, since the thread writes it.
  run.join();
  ASSERT_TRUE(continued) << continued.error().text;
  // A broken stream is reported inside a successful answer, next to the text received so far.
  EXPECT_EQ((*continued)["continued"], true);
  EXPECT_EQ((*continued)["reply"], "part");
  EXPECT_NE((*continued)["error"], nullptr);
  EXPECT_EQ(continuation_events().back()["error"], (*continued)["error"]);
  // The partial text reaches the caller but is not added to the conversation.
  EXPECT_TRUE(ctx_.state->conversations.lock()->at("c1").messages.empty());
}

TEST_F(ContinuationTest, ABaseUrlNamedByTheContinueRequestWins) {
  zelk::testing::FakeProvider chosen;
  chosen.push(text_reply("From the chosen host."));
  // Set before the loop is stored, so that the loop carries a route other than the one the request
  // names.
  route_ = "http://127.0.0.1:1";
  store_ready_loop();
  auto continued = continue_turn({{"conversation_id", "c1"}, {"baseUrl", chosen.base_url()}});
  ASSERT_TRUE(continued) << continued.error().text;
  EXPECT_EQ((*continued)["reply"], "From the chosen host.");
  EXPECT_EQ(chosen.request_count(), 1u);

  // A blank one names nothing: the turn's own route serves.
  route_ = provider_.base_url();
  store_ready_loop();
  provider_.push(text_reply("From the turn's host."));
  continued = continue_turn({{"conversation_id", "c1"}, {"base_url", "  "}});
  ASSERT_TRUE(continued) << continued.error().text;
  EXPECT_EQ((*continued)["reply"], "From the turn's host.");
  // A count of 1 also shows that the first continue did not touch this provider.
  EXPECT_EQ(provider_.request_count(), 1u);
}

TEST_F(ContinuationTest, AFailedModelRequestKeepsTheLoopForAnotherContinue) {
  store_ready_loop();
  provider_.push(ProviderScript::reply(400, R"({"error":{"message":"bad request"}})"));
  auto failed = continue_turn({{"conversation_id", "c1"}});
  ASSERT_TRUE(failed) << failed.error().text;
  EXPECT_NE((*failed)["error"], nullptr);
  ASSERT_TRUE(paused());
  // With no calls waiting, the kept loop is ready to run again without new approvals.
  EXPECT_TRUE(paused()->waiting_tool_call_ids.empty());
  // The number of requests so far is also the index of the next one. Taking it from the provider
  // avoids assuming how often the failed request was tried: after one request, the second try is
  // at index 1.
  const std::size_t tried = provider_.request_count();

  provider_.push(text_reply("Back."));
  auto continued = continue_turn({{"conversation_id", "c1"}});
  ASSERT_TRUE(continued) << continued.error().text;
  EXPECT_EQ((*continued)["reply"], "Back.");
  EXPECT_EQ((*continued)["error"], nullptr);
  EXPECT_FALSE(paused());
  // The second try sent what the first one did.
  EXPECT_EQ(sent_messages(tried), sent_messages(0));
}

TEST_F(ContinuationTest, ANewerRunCancelsItAndKeepsItsOwnToken) {
  store_ready_loop();
  ProviderScript slow = ProviderScript::sse({chunk({{"content", "partial"}})});
  slow.hold_after_chunks = true;
  provider_.push(slow);
  protocol::Answer result;
  std::thread run([&] { result = continue_turn(continue_args()); });
  // Once the provider holds, the run has registered its own token. Registering the newer one
  // earlier would let the run replace it.
  ASSERT_TRUE(provider_.wait_for_hold());
  // A newer turn of the conversation registers its token.
  const runtime::CancellationToken newer = register_turn_token(*ctx_.state, "c1");
  // The join comes before the release, so it is the cancellation that ends the run and not the end
  // of the stream.
  run.join();
  provider_.release();
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ((*result)["cancelled"], true);
  EXPECT_EQ(continuation_events().back()["cancelled"], true);
  auto table = ctx_.state->cancel_handles.lock();
  ASSERT_TRUE(table->contains("c1"));
  // The older run must not clear the table entry on its way out, because the entry now belongs to
  // the newer run.
  EXPECT_TRUE(table->at("c1").same_token(newer));
  EXPECT_FALSE(newer.cancelled());
}

TEST_F(ContinuationTest, ACancelWhileTheFirstReplyWaitsEndsItWithNothing) {
  store_ready_loop();
  ProviderScript slow = ProviderScript::sse({chunk({{"content", "x"}})});
  // Holding before the headers means the cancel arrives while there is no response to read at all.
  slow.hold_before_headers = true;
  provider_.push(slow);
  protocol::Answer result;
  std::thread run([&] { result = continue_turn(continue_args()); });
  ASSERT_TRUE(provider_.wait_for_hold());
  // The entry exists by now, because the request has already reached the provider; at would throw
  // if it did not.
  ctx_.state->cancel_handles.lock()->at("c1").cancel();
  run.join();
  provider_.release();
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ((*result)["cancelled"], true);
  // The round counts from its request on, even though no reply came.
  EXPECT_EQ((*result)["tool_rounds"], 1);
  EXPECT_EQ((*result)["reply"], "");
  // No newer run took over the entry here, so the cancelled run removes its own.
  EXPECT_FALSE(ctx_.state->cancel_handles.lock()->contains("c1"));
}

}  // namespace
}  // namespace zelk::turn::testing

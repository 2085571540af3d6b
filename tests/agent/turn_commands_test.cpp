// The chat turn commands against a stub turn engine: they are declined while no engine is
// there, pass the request whole to it, cancel a running turn, and compact a conversation.
#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "agent_state/conversation_access.h"
#include "prompt/compaction.h"
#include "runtime/request_arrival.h"

namespace zelk::agent::testing {
namespace {

// Cancel and compact are listed with the commands that run a turn, as they too are declined while
// there is no engine.
constexpr const char* kTurnCommands[] = {"agent_chat_send", "agent_chat_continue",
                                         "agent_chat_continue_tools", "agent_chat_cancel",
                                         "agent_chat_compact"};

// Puts recording handlers in place of the engine. Each one stores a copy of the request it was
// given and then answers with fixed JSON, so a test can check both what arrived and how many
// requests got through.
class TurnCommands : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    ctx_.turn.run_turn = [this](const turn::TurnRequest& request) -> protocol::Answer {
      sent.push_back(request);
      return json{{"conversation_id", request.conversation_id}, {"reply", "hi"}};
    };
    // Both continuation commands end in this one handler, so `continued` counts them together.
    ctx_.turn.continue_turn = [this](const turn::ContinueRequest& request) -> protocol::Answer {
      continued.push_back(request);
      return json{{"continued", false}};
    };
  }
  std::vector<turn::TurnRequest> sent;
  std::vector<turn::ContinueRequest> continued;
};

// Sending and continuing depend on separate handlers. With only run_turn set, a send is answered,
// while both continuation commands come back empty, which is how a declined command shows.
TEST_F(AgentTest, ContinuationIsDeclinedWhileTurnsCannotBeResumed) {
  ctx_.turn.run_turn = [](const turn::TurnRequest&) -> protocol::Answer { return json::object(); };
  EXPECT_TRUE(dispatch_agent_command("agent_chat_send", {{"message", "m"}}, ctx_));
  for (const char* cmd : {"agent_chat_continue", "agent_chat_continue_tools"}) {
    EXPECT_FALSE(dispatch_agent_command(cmd, {{"conversation_id", "c"}}, ctx_)) << cmd;
  }
}

TEST_F(AgentTest, TurnCommandsAreDeclinedWithoutATurnEngine) {
  for (const char* cmd : kTurnCommands) {
    EXPECT_FALSE(dispatch_agent_command(cmd, {{"conversation_id", "c"}}, ctx_)) << cmd;
  }
}

TEST_F(TurnCommands, SendAndBothContinuationsReadTheirRequestAtTheEdge) {
  // The keys mix both spellings, conversation_id and baseUrl, and the unknown key `extra` must not
  // stop the request from being read.
  const json request = {{"message", "hello"},
                        {"conversation_id", "c1"},
                        {"baseUrl", "http://127.0.0.1:9"},
                        {"extra", {1, 2}}};
  EXPECT_EQ(ok("agent_chat_send", request)["reply"], "hi");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].message, "hello");
  EXPECT_EQ(sent[0].conversation_id, "c1");
  EXPECT_EQ(sent[0].base_url, "http://127.0.0.1:9");
  // Equal answers alone would not show that both commands arrived, so the count of two is checked
  // as well. The two calls may be evaluated in either order, which is why the loop below expects
  // the same values from each record.
  EXPECT_EQ(ok("agent_chat_continue", request), ok("agent_chat_continue_tools", request));
  ASSERT_EQ(continued.size(), 2u);
  for (const auto& c : continued) {
    EXPECT_EQ(c.conversation_id, "c1");
    EXPECT_EQ(c.base_url, "http://127.0.0.1:9");
  }

  // Each carries the number of the front-end request it came in, which cancels are
  // ordered against.
  EXPECT_EQ(sent[0].arrival, 0u);
  {
    // The number holds for commands dispatched while this scope is alive. The send before it, made
    // with no scope open, carried 0.
    runtime::RequestArrivalScope arrived(7);
    ok("agent_chat_send", request);
    ok("agent_chat_continue", request);
  }
  EXPECT_EQ(sent.back().arrival, 7u);
  EXPECT_EQ(continued.back().arrival, 7u);
  // Drops the two records made inside the scope, so that the counts at the end, one send and two
  // continuations, show that the refused requests added nothing.
  sent.pop_back();
  continued.pop_back();

  // What cannot be read never reaches the engine.
  EXPECT_EQ(error("agent_chat_send", {{"message", 7}}), "message required");
  EXPECT_EQ(error("agent_chat_continue_tools", {{"conversation_id", 7}}),
            "conversation_id required");
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(continued.size(), 2u);
}

TEST_F(TurnCommands, CancelStopsTheRunningTurnOfThatConversationOnly) {
  // The table gets copies of these tokens while the test keeps its own. Seeing the cancel through
  // the local token therefore relies on copies sharing one state.
  runtime::CancellationToken running;
  runtime::CancellationToken other;
  ctx_.state->cancel_handles.lock()->insert_or_assign("c1", running);
  ctx_.state->cancel_handles.lock()->insert_or_assign("c2", other);
  // An id of the wrong type is an error, unlike an id with no running turn, which is answered with
  // true further down.
  EXPECT_EQ(error("agent_chat_cancel", {{"conversation_id", 4}}), "conversation_id required");
  EXPECT_EQ(ok("agent_chat_cancel", {{"id", "c1"}}), true);
  EXPECT_TRUE(running.cancelled());
  EXPECT_FALSE(other.cancelled());
  // The cancel also takes the handle out of the table, so the second cancel of c1 finds no entry
  // and still answers true.
  EXPECT_FALSE(ctx_.state->cancel_handles.lock()->contains("c1"));
  EXPECT_EQ(ok("agent_chat_cancel", {{"id", "c1"}}), true);  // nothing running: still true
  EXPECT_EQ(ok("agent_chat_cancel", {{"conversationId", "none"}}), true);

  // A cancel in a front-end request is kept for a turn asked for before it.
  EXPECT_TRUE(ctx_.state->early_cancels.lock()->empty());
  {
    // The cancels above ran outside any arrival scope and left no early entry, even those that
    // found nothing running. Here c3 has no handle, and the cancel is kept under its id with the
    // arrival number 9.
    runtime::RequestArrivalScope arrived(9);
    EXPECT_EQ(ok("agent_chat_cancel", {{"id", "c3"}}), true);
  }
  EXPECT_EQ(ctx_.state->early_cancels.lock()->at("c3"), 9u);
}

TEST_F(TurnCommands, CompactKeepsTheNewestAndPutsOneSummaryInFront) {
  EXPECT_EQ(error("agent_chat_compact"), "conversation_id required");
  EXPECT_EQ(error("agent_chat_compact", {{"id", "missing"}}), "Conversation not found: missing");

  // The default is to keep 12, yet 14 messages are left alone and keep their updated_at. The next
  // size up, 15, is the first one shown to be compacted.
  store_conversation("c14", "t", "2026-01-01T00:00:00+00:00", 14);
  const json unchanged = ok("agent_chat_compact", {{"id", "c14"}});
  EXPECT_EQ(unchanged["messages"].size(), 14u);
  EXPECT_EQ(unchanged["updated_at"], "2026-01-01T00:00:00+00:00");

  // Stored only: loaded, compacted and saved.
  store_conversation("c15", "t", "2026-01-01T00:00:00+00:00", 15);
  const json view = ok("agent_chat_compact", {{"conversation_id", "c15"}});
  // Of 15 messages the oldest 3 are dropped and 12 kept, and the summary in front makes 13.
  ASSERT_EQ(view["messages"].size(), 13u);
  EXPECT_EQ(view["messages"][0]["role"], "system");
  // c14 starts with the same messages c15 dropped.
  const auto dropped = conversation::conversation_from_value(stored("c14")->body)->messages;
  EXPECT_EQ(view["messages"][0]["content"],
            "[compacted 3 earlier messages]\n\n" +
                prompt::summarize_for_compaction({dropped.begin(), dropped.begin() + 3}));
  // Ids count from m0, so with m0 to m2 summarised the first kept message is m3.
  EXPECT_EQ(view["messages"][1]["id"], "m3");
  EXPECT_NE(view["updated_at"], "2026-01-01T00:00:00+00:00");
  // The view alone could come from memory, so the stored body is read to show that the compacted
  // list was saved.
  EXPECT_EQ(stored("c15")->body["messages"].size(), 13u);
  // Compacting again with the same keep_last changes nothing.
  EXPECT_EQ(ok("agent_chat_compact", {{"id", "c15"}})["messages"], view["messages"]);
}

TEST_F(TurnCommands, KeepLastIsBoundedAndAnUnusableValueMeansTwelve) {
  struct Case {
    json args;
    std::size_t kept;
  };
  // Numbers outside the range move to the nearest bound: 0 and 1 become 4, and 100 becomes 80. A
  // negative number, a fraction, null or a text gives 12 instead. An unusable keep_last does not
  // hand over to keepLast: "x" beside 5 still gives 12.
  const Case cases[] = {
      {{{"keep_last", 0}}, 4},
      {{{"keep_last", 1}}, 4},
      {{{"keepLast", 4}}, 4},
      {{{"keep_last", 100}}, 80},
      {{{"keep_last", -3}}, 12},
      {{{"keep_last", 2.5}}, 12},
      {{{"keep_last", nullptr}}, 12},
      {{{"keep_last", "10"}}, 12},
      {{{"keep_last", "x"}, {"keepLast", 5}}, 12},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Every case gets a conversation of its own because a compaction is saved and would shorten
    // the input of the next case. With 100 messages, even the upper bound of 80 leaves 20 to drop.
    const std::string id = "k" + std::to_string(n++);
    store_conversation(id, "t", "2026-01-01T00:00:00+00:00", 100);
    json args = c.args;
    args["id"] = id;
    const json view = ok("agent_chat_compact", args);
    // The extra one is the summary message in front of those kept.
    EXPECT_EQ(view["messages"].size(), c.kept + 1) << c.args;
  }
}

}  // namespace
}  // namespace zelk::agent::testing

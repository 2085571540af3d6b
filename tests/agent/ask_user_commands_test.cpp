// Answers to the question a turn asked: what the open call receives, where the answer is
// written, when the turn resumes, and the answers that leave the question waiting.
#include <gtest/gtest.h>

#include "agent_fixture.h"

namespace zelk::agent::testing {
namespace {

// Puts a recorder in place of the hook that resumes a turn, so tests can see whether an answer
// resumed the turn and with what request, without running a real one.
class AskUserTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    // The request is recorded before the error is returned, so a failed resume still shows up in
    // resumed_. Set after the base SetUp, which fills the rest of the context.
    ctx_.turn.continue_turn = [this](const turn::ContinueRequest& request) -> protocol::Answer {
      resumed_.push_back(request);
      if (resume_error_) return std::unexpected(protocol::Error(*resume_error_));
      return json{{"reply", "resumed"}};
    };
  }

  // Conversation `id` waits on a question whose call is `call`, and its loop on `waiting`.
  void ask(const std::string& id, std::vector<std::string> waiting = {"call-q"}) {
    // An answer touches three entries under the same conversation id: the pending question, the
    // paused loop and the conversation. By default the loop waits only on the question's own call,
    // so answering it leaves nothing open. The question id and request id differ so that tests can
    // name the question by either.
    agent_state::PendingAskUser question;
    question.question_id = "q-1";
    question.conversation_id = id;
    question.tool_call_id = "call-q";
    question.prompt = "Which colour?";
    question.options = {{"red", "Red", ""}, {"opt-2", "Green", "the second"}};
    question.request_id = "req-1";
    ctx_.state->pending_questions.lock()->insert_or_assign(id, question);
    agent_state::PausedToolLoop loop;
    loop.waiting_tool_call_ids = std::move(waiting);
    ctx_.state->paused_tool_loops.lock()->insert_or_assign(id, std::move(loop));
    ctx_.state->conversations.lock()->emplace(id, conversation::new_conversation(id, "t"));
  }
  bool pending(const std::string& id) { return ctx_.state->pending_questions.lock()->contains(id); }

  std::vector<turn::ContinueRequest> resumed_;
  std::optional<std::string> resume_error_;
};

// Follows one answer through each place it reaches. Of the selected ids, the number 7 is dropped,
// while "nope" and the empty string stay in the ids but add no label, as only "opt-2" matches an
// option. The free text loses its outer spaces. The question is named by its request id, yet the
// answer reports "q-1".
TEST_F(AskUserTest, AnAnswerSettlesTheCallAndResumesTheTurn) {
  ask("c1");
  const json answer =
      ok("agent_chat_ask_user_answer", {{"conversationId", "c1"},
                                        {"selected_ids", json::array({"opt-2", 7, "nope", ""})},
                                        {"free_text", "  also blue  "},
                                        {"question_id", "req-1"}});
  // Compared as exact text, so key order and spacing count too.
  const std::string output =
      R"({"free_text":"also blue","multi_select":false,"ok":true,"selected_ids":["opt-2","nope",""],"selected_labels":["Green"]})";
  EXPECT_EQ(answer, json({{"cancelled", false},
                          {"continued", {{"reply", "resumed"}}},
                          {"conversation_id", "c1"},
                          {"ok", true},
                          {"output", output},
                          {"question_id", "q-1"},
                          {"remaining_open", 0},
                          {"tool_call_id", "call-q"}}));
  ASSERT_EQ(resumed_.size(), 1u);
  EXPECT_EQ(resumed_[0].conversation_id, "c1");
  EXPECT_FALSE(resumed_[0].base_url);
  EXPECT_FALSE(pending("c1"));

  // The same output must appear as a tool message in the conversation, in the paused loop's
  // request messages and in the stored row. The message is copied out, so the lock lasts only for
  // this statement.
  const auto message = ctx_.state->conversations.lock()->at("c1").messages.at(0);
  EXPECT_EQ(message.role, conversation::Role::Tool);
  EXPECT_EQ(message.content, output);
  EXPECT_EQ(message.tool_call_id, "call-q");
  EXPECT_EQ(message.tool_name, "zelk_ask_user");
  const auto loop = ctx_.state->paused_tool_loops.lock()->at("c1");
  ASSERT_EQ(loop.request_messages.size(), 1u);
  EXPECT_EQ(loop.request_messages[0].content, output);
  EXPECT_EQ(loop.request_messages[0].name, "zelk_ask_user");
  ASSERT_TRUE(stored("c1"));
  EXPECT_EQ(stored("c1")->body["messages"].size(), 1u);

  // The question is gone: a second answer finds nothing.
  EXPECT_EQ(ok("agent_ask_user_answer", {{"id", "c1"}, {"text", "again"}}),
            json({{"conversation_id", "c1"},
                  {"note", "no pending ask_user for conversation"},
                  {"ok", false}}));
}

// Two calls are waiting and the answer settles one of them, so one remains open, "continued" is
// null and the resume hook is not called.
TEST_F(AskUserTest, ACallStillWaitingForApprovalHoldsTheTurn) {
  ask("c1", {"call-approval", "call-q"});
  const json answer = ok("agent_ask_user_answer", {{"conversation_id", "c1"}, {"answer", "yes"}});
  EXPECT_EQ(answer["remaining_open"], 1);
  EXPECT_EQ(answer["continued"], nullptr);
  EXPECT_TRUE(resumed_.empty());
}

// The question id "other" matches nothing, and a text answer with a wrong id is refused in the
// next test, but a skip goes through and records a fixed error output for the call.
TEST_F(AskUserTest, ASkipIsTakenWhateverQuestionItNames) {
  ask("c1");
  const json answer = ok("agent_ask_user_answer",
                         {{"conversation_id", "c1"}, {"skip", true}, {"question_id", "other"}});
  EXPECT_EQ(answer["cancelled"], true);
  EXPECT_EQ(
      answer["output"],
      R"({"error":"user_skipped","message":"User skipped the question. Continue with a reasonable default or ask again only if blocking.","ok":false})");

  // "cancelled" decides when present, even when it is no boolean.
  ask("c2");
  EXPECT_EQ(error("agent_ask_user_answer",
                  {{"conversation_id", "c2"}, {"cancelled", "true"}, {"skip", true}}),
            "selected_ids or free_text required (or cancelled=true)");
}

TEST_F(AskUserTest, RefusedAnswersLeaveTheQuestionWaiting) {
  ask("c1");
  struct Case {
    json args;
    std::string error;
  };
  // In order: a conversation id that is no string counts as missing; an unknown question id is a
  // mismatch; text of spaces alone is no answer; and a selected_ids that is no array hides the
  // valid selectedIds beside it, since the first spelling present decides.
  const Case cases[] = {
      {{{"conversation_id", 3}, {"text", "x"}}, "conversation_id required"},
      {{{"conversation_id", "c1"}, {"text", "x"}, {"question_id", "q-2"}}, "question_id mismatch"},
      {{{"conversation_id", "c1"}, {"text", "   "}},
       "selected_ids or free_text required (or cancelled=true)"},
      {{{"conversation_id", "c1"},
        {"selected_ids", "opt-2"},
        {"selectedIds", json::array({"opt-2"})}},
       "selected_ids or free_text required (or cancelled=true)"},
  };
  // The cases share one question, so each refusal has to leave it in place for the next.
  for (const auto& c : cases) {
    EXPECT_EQ(error("agent_ask_user_answer", c.args), c.error) << c.args.dump();
    EXPECT_TRUE(pending("c1"));
  }
  // A refusal must not leave half an answer behind: no tool message, and the loop still waiting on
  // the call.
  EXPECT_TRUE(ctx_.state->conversations.lock()->at("c1").messages.empty());
  EXPECT_EQ(ctx_.state->paused_tool_loops.lock()->at("c1").waiting_tool_call_ids,
            std::vector<std::string>{"call-q"});
  EXPECT_TRUE(resumed_.empty());

  // The question id given may be the turn's request id too.
  EXPECT_TRUE(ok("agent_ask_user_answer", {{"conversation_id", "c1"},
                                           {"selectedIds", json::array({"red"})},
                                           {"questionId", "q-1"}})["ok"]);
}

// The answer is recorded before the turn is resumed, and a failed resume does not take it back.
// The caller sees the resume's error although the question is gone and its tool message is in the
// conversation.
TEST_F(AskUserTest, AFailedResumeFailsTheAnswerThatIsAlreadyRecorded) {
  ask("c1");
  resume_error_ = "still waiting for tool approvals";
  EXPECT_EQ(error("agent_ask_user_answer", {{"conversation_id", "c1"}, {"text", "go"}}),
            "still waiting for tool approvals");
  EXPECT_FALSE(pending("c1"));
  EXPECT_EQ(ctx_.state->conversations.lock()->at("c1").messages.size(), 1u);
}

}  // namespace
}  // namespace zelk::agent::testing

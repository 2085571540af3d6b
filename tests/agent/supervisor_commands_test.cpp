// The Supervisor panel's two commands: the turn request each builds, the answer it makes of
// the turn's result, and one question answered by a real turn against the loopback provider.
#include <gtest/gtest.h>

#include <mutex>

#include "agent_fixture.h"
#include "protocol/event_sink.h"
#include "support/fake_provider.h"
#include "support/sse_script.h"
#include "turn/engine.h"

namespace zelk::agent::testing {
namespace {

// Checks how the two Supervisor commands turn their arguments into a turn request and the turn's
// result into an answer. Most tests replace `run_turn` with a recorder that keeps each request and
// returns a prepared answer, so both sides can be examined without a provider. The last test
// installs the real engine instead and follows one question to the HTTP body, the emitted event
// and the conversation table. The planner text is shared because it is also the fallback for
// unknown roles, and it has to match the commands' own wording exactly.
constexpr const char* kPlanner =
    "You are the Planner supervisor role. Prefer plans, breakdowns, and acceptance criteria.";

// Fixture whose turn is a recorder. The lambda captures `this` and reads `turn_answer` at each
// call, so a test can change the result between two commands.
class SupervisorCommands : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    ctx_.turn.run_turn = [this](const turn::TurnRequest& request) -> protocol::Answer {
      sent.push_back(request);
      return turn_answer;
    };
  }
  std::vector<turn::TurnRequest> sent;
  // What the next turns return. Assigning an unexpected Error makes them fail.
  protocol::Answer turn_answer = json{{"reply", "r"}, {"conversation_id", "c"}};
};

TEST_F(SupervisorCommands, QueryAsksTheRoleWithoutTools) {
  struct Case {
    json args;
    std::string agent_id;
    std::string message;
  };
  // The question is the first string among the keys, so a numeric `prompt` and `message` are
  // passed over for `input`. An empty prompt is still a string and is accepted, which leaves the
  // message ending right after the blank line. The agent id may come as `agent_id` or `agentId`
  // and defaults to "planner".
  const Case cases[] = {
      {{{"prompt", "What next?"}},
       "planner",
       std::string("[supervisor/planner]\n") + kPlanner + "\n\nWhat next?"},
      {{{"prompt", 3}, {"message", 4}, {"input", "Risks?"}, {"agent_id", "reviewer"}},
       "reviewer",
       "[supervisor/reviewer]\nYou are the Reviewer supervisor role. Prefer risks, regressions, "
       "tests, and honest delivery gates.\n\nRisks?"},
      {{{"message", "Steps?"}, {"agentId", "builder"}},
       "builder",
       "[supervisor/builder]\nYou are the Builder supervisor role. Prefer concrete "
       "implementation steps and file-level edits.\n\nSteps?"},
      // Roles match exactly: any other id gets the planner's text and keeps its own name.
      {{{"prompt", ""}, {"agent_id", "Reviewer"}},
       "Reviewer",
       std::string("[supervisor/Reviewer]\n") + kPlanner + "\n\n"},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so the size check below means exactly one turn per command.
    sent.clear();
    const json answer = ok("supervisor_query_llm", c.args);
    ASSERT_EQ(sent.size(), 1u) << c.args;
    const turn::TurnRequest& request = sent[0];
    EXPECT_EQ(request.message, c.message) << c.args;
    EXPECT_EQ(request.conversation_id, "supervisor-" + c.agent_id);
    EXPECT_FALSE(request.tools_enabled);
    EXPECT_TRUE(request.bridge_chat_response);
    EXPECT_EQ(request.agent_id, c.agent_id);
    // The id in the answer is the one the turn ran under, so a caller can match the turn's events
    // to it.
    EXPECT_EQ(request.request_id, answer["request_id"]);
    EXPECT_EQ(request.provider, "openai");
    // With no route given, model and base url stay unset, while the provider is filled with
    // "openai".
    EXPECT_FALSE(request.model);
    EXPECT_FALSE(request.base_url);
    EXPECT_EQ(answer["agent_id"], c.agent_id);
    EXPECT_EQ(answer["via"], "agent_chat_send");
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["bridged"], true);
    EXPECT_EQ(answer["note"],
              "Supervisor dock uses the same Agent Chat provider keys \u2014 no separate "
              "supervisor model.");
  }
}

TEST_F(SupervisorCommands, QueryReadsTheRouteKeysAsATurnWould) {
  ok("supervisor_query_llm", {{"prompt", "p"},
                              {"model", nullptr},
                              {"base_url", 5},
                              {"baseUrl", "http://127.0.0.1:9"},
                              {"provider", "groq"}});
  ASSERT_EQ(sent.size(), 1u);
  // A null model counts as not given. The numeric `base_url` is skipped in the same way, and the
  // `baseUrl` spelling is used instead.
  EXPECT_FALSE(sent[0].model);
  EXPECT_EQ(sent[0].base_url, "http://127.0.0.1:9");
  EXPECT_EQ(sent[0].provider, "groq");
  sent.clear();
  ok("supervisor_query_llm", {{"prompt", "p"}, {"model", ""}, {"provider", 3}});
  // An empty model is a string and is passed on as "", unlike the null above, while a provider of
  // the wrong type falls back to the default.
  EXPECT_EQ(sent.at(0).model, "");
  EXPECT_EQ(sent.at(0).provider, "openai");
}

TEST_F(SupervisorCommands, DispatchHandsTheTaskToATurnWithTools) {
  const json answer = ok("supervisor_dispatch_agent", {{"target", "scout"},
                                                       {"payload", "Fix the build"},
                                                       {"requestId", "given"},
                                                       {"provider", "anthropic"}});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].message,
            "[supervisor/dispatch \u2192 scout]\nYou were dispatched this task from the "
            "Supervisor panel.\n\nFix the build");
  // An id given by the caller is kept; a fresh one is made only when none is given.
  EXPECT_EQ(sent[0].request_id, "given");
  EXPECT_EQ(sent[0].conversation_id, "supervisor-dispatch-scout");
  EXPECT_TRUE(sent[0].tools_enabled);
  EXPECT_TRUE(sent[0].bridge_chat_response);
  EXPECT_EQ(sent[0].agent_id, "scout");
  // The dispatch names no route: the turn's own defaults apply.
  EXPECT_EQ(sent[0].provider, "openai");
  EXPECT_FALSE(sent[0].model);
  // The whole object is compared, so an added field fails too. `conversation_id` is the "c" the
  // turn returned, not the "supervisor-dispatch-scout" it was asked for, and `completed` is false
  // even though a reply is present.
  EXPECT_EQ(answer, (json{{"ok", true},
                          {"accepted", true},
                          {"completed", false},
                          {"target", "scout"},
                          {"conversation_id", "c"},
                          {"request_id", "given"},
                          {"reply", "r"},
                          {"note",
                           "Dispatched as Agent Chat conversation (local single-agent). "
                           "Multi-process mesh workers still deferred."}}));
  sent.clear();
  // The text may come as `task` as well as `payload`, and without a target the agent is "builder".
  ok("supervisor_dispatch_agent", {{"task", "t"}});
  EXPECT_EQ(sent.at(0).conversation_id, "supervisor-dispatch-builder");
}

TEST_F(SupervisorCommands, MissingTextIsRefusedBeforeAnyTurn) {
  // A numeric prompt counts as missing, and an agent id alone does not make a question.
  EXPECT_EQ(error("supervisor_query_llm", {{"agent_id", "planner"}, {"prompt", 1}}),
            "prompt required");
  EXPECT_EQ(error("supervisor_query_llm", nullptr), "prompt required");
  EXPECT_EQ(error("supervisor_dispatch_agent", {{"agent_id", "builder"}}), "task required");
  EXPECT_TRUE(sent.empty());
}

TEST_F(SupervisorCommands, AnswersFillWhatTheTurnLeftOut) {
  turn_answer = json{{"stop_reason", "completed"}};
  const json query = ok("supervisor_query_llm", {{"prompt", "p"}, {"agent_id", "a"}});
  // The turn returned no conversation id, so the answer falls back to the one in the request. A
  // missing reply becomes an empty string and a missing receipt becomes null.
  EXPECT_EQ(query["conversation_id"], "supervisor-a");
  EXPECT_EQ(query["reply"], "");
  EXPECT_EQ(query["turn_receipt"], nullptr);
  const json dispatch = ok("supervisor_dispatch_agent", {{"task", "t"}, {"agent_id", "a"}});
  EXPECT_EQ(dispatch["conversation_id"], "supervisor-dispatch-a");
  EXPECT_EQ(dispatch["reply"], "");
  // Fresh request ids are distinct UUIDs.
  EXPECT_NE(query["request_id"], dispatch["request_id"]);
  // The text form of a UUID has 32 hex digits and 4 hyphens.
  EXPECT_EQ(query["request_id"].get<std::string>().size(), 36u);

  turn_answer = std::unexpected(protocol::Error("No provider reachable"));
  // A failed turn's message reaches the caller word for word, with nothing added by either
  // command.
  EXPECT_EQ(error("supervisor_query_llm", {{"prompt", "p"}}), "No provider reachable");
  EXPECT_EQ(error("supervisor_dispatch_agent", {{"task", "t"}}), "No provider reachable");
}

// Keeps every event line as parsed JSON, so a test can look events up by name. The mutex guards
// the list, which allows lines to be written on one thread while another reads.
class Lines : public protocol::EventSink {
 public:
  void write_line(std::string_view line) override {
    std::lock_guard lock(mutex_);
    // Parsed at once, so nothing refers to the view's buffer after the call returns.
    lines_.push_back(json::parse(line));
  }
  // Returns copies of the matching payloads in the order written, so the caller can use them after
  // the lock is released.
  std::vector<json> named(std::string_view name) {
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    for (const auto& line : lines_) {
      if (line["event"] == name) out.push_back(line["payload"]);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<json> lines_;
};

// Built on AgentTest rather than SupervisorCommands, because the recorder would take the place of
// the real turn.
TEST_F(AgentTest, QueryIsAnsweredByARealTurnInTheRolesConversation) {
  zelk::testing::FakeProvider provider;
  // The reply is queued before the command runs, so it is waiting when the engine's request
  // arrives.
  provider.push(zelk::testing::text_reply("Plan: ship it"));
  auto events = std::make_shared<Lines>();
  auto engine = std::make_shared<turn::TurnEngineContext>();
  // The engine shares the fixture's core and state, which is why the conversation it opens can be
  // found with in_table at the end.
  engine->core = ctx_.core;
  engine->state = ctx_.state;
  engine->events = events;
  // Answers for one variable only, so what the engine looks up through this function does not
  // depend on the machine's environment.
  engine->env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "OPENAI_API_KEY") return "sk-test";
    return std::nullopt;
  };
  // Captures the shared pointer by value, which keeps the engine alive for as long as this
  // function is installed.
  ctx_.turn.run_turn = [engine](const turn::TurnRequest& request) {
    return turn::run_agent_chat_turn(*engine, request);
  };

  const json answer =
      ok("supervisor_query_llm",
         {{"prompt", "What next?"}, {"provider", "openai"}, {"base_url", provider.base_url()}});
  EXPECT_EQ(answer["reply"], "Plan: ship it");
  EXPECT_EQ(answer["conversation_id"], "supervisor-planner");
  EXPECT_TRUE(answer["turn_receipt"].is_object());

  // Exactly one request: the question took a single round with the provider.
  ASSERT_EQ(provider.request_count(), 1u);
  const json body = json::parse(provider.requests()[0].body);
  // Shows the request's `tools_enabled` = false taking effect: the body has no `tools` key at all.
  EXPECT_FALSE(body.contains("tools"));
  EXPECT_EQ(body["messages"].back()["content"],
            std::string("[supervisor/planner]\n") + kPlanner + "\n\nWhat next?");
  const auto responses = events->named("chat-response");
  // Must hold before index 0 is read below, so it is an ASSERT that ends the test.
  ASSERT_FALSE(responses.empty());
  EXPECT_EQ(responses[0]["agent_id"], "planner");
  EXPECT_EQ(responses[0]["request_id"], answer["request_id"]);
  EXPECT_TRUE(in_table("supervisor-planner"));
}

}  // namespace
}  // namespace zelk::agent::testing

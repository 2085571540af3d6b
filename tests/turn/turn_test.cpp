// Whole turns in process against the loopback provider: set-up, streamed rounds, the end of
// the turn, what is saved and what the ledger gets.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "agent_state/turn_stop.h"
#include "core/workspace_ops.h"
#include "membership/endpoints.h"
#include "support/fake_program.h"
#include "support/processes.h"
#include "support/wait.h"
#include "turn/engine.h"
#include "turn/turn_fixture.h"
#include "turn/turn_run.h"

namespace zelk::turn::testing {
namespace {

using zelk::testing::ProviderScript;

// Lists the text pieces in stream order, so a test checks where the stream was split as well as
// the text it adds up to.
std::vector<std::string> deltas(const std::vector<json>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e["delta"]);
  return out;
}

TEST_F(TurnTest, ReasoningThenContentStreamsInOrderAndIsSaved) {
  env_["OPENAI_API_KEY"] = "sk-env";
  provider_.push(ProviderScript::sse({chunk({{"reasoning_content", "think"}}),
                                      chunk({{"reasoning_content", " more"}}),
                                      chunk({{"content", "Hi"}}), chunk({{"content", " there"}}),
                                      chunk(json::object(), "stop"), done_chunk()}));
  auto result = run_turn(base_args());
  ASSERT_TRUE(result) << result.error().text;

  const auto stream = events_->named("agent-chat-stream");
  // The provider sends no thinking tags; the turn adds them. The opening tag goes in front of the
  // first reasoning piece and the closing tag in front of the first content piece, so the pieces
  // joined equal the reply. The empty last piece belongs to the closing event.
  EXPECT_EQ(deltas(stream), (std::vector<std::string>{"<thinking>\nthink", " more",
                                                      "\n</thinking>\n\nHi", " there", ""}));
  EXPECT_EQ(stream[0]["channel"], "reasoning");
  EXPECT_EQ(stream[0]["round"], 0);
  EXPECT_EQ(stream[0]["exec_model"], "gpt-4o-mini");
  // The piece that closes the thinking block already carries content, so it has no channel mark.
  EXPECT_FALSE(stream[2].contains("channel"));
  const json& closing = stream.back();
  EXPECT_EQ(closing["done"], true);
  EXPECT_EQ(closing["awaiting_tool_continue"], false);
  EXPECT_EQ(closing["pending_approvals"], 0);
  // The one model round is counted although no tool ran. The round field on the pieces counts from
  // 0, so a turn with round 0 alone reports 1 here.
  EXPECT_EQ(closing["tool_rounds"], 1);
  EXPECT_EQ(closing["error"], nullptr);
  // An ordinary conversation id is not bridged; SupervisorConversationsBridgeTheirStream shows the
  // id that is.
  EXPECT_TRUE(events_->named("chat-response").empty());

  const json& r = *result;
  EXPECT_EQ(r["stop_reason"], "completed");
  EXPECT_EQ(r["reply"], "<thinking>\nthink more\n</thinking>\n\nHi there");
  EXPECT_EQ(r["honesty"], "ok");
  EXPECT_EQ(r["disposition"], "keep");
  EXPECT_EQ(r["extremity_blocked_complete"], false);
  EXPECT_EQ(r["turn_receipt"]["stop_reason"], "completed");
  EXPECT_EQ(r["extremity"]["note"], "Evidence sufficient \u2014 keep");
  EXPECT_EQ(r["tool_count"], 0);
  EXPECT_EQ(r["official_solve"], false);
  EXPECT_EQ(r["solve_route"], nullptr);
  EXPECT_EQ(r["error"], nullptr);
  EXPECT_EQ(r["base_url"], provider_.base_url());

  // The request went to the given base URL with the environment's key.
  ASSERT_EQ(provider_.request_count(), 1u);
  const auto request = provider_.requests()[0];
  EXPECT_EQ(request.headers.at("authorization"), "Bearer sk-env");
  const json body = json::parse(request.body);
  EXPECT_EQ(body["messages"].back()["content"], "hello");
  EXPECT_EQ(body["stream"], true);
  EXPECT_TRUE(body.contains("tools"));

  auto saved = stored("c1");
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->messages.size(), 2u);
  EXPECT_EQ(saved->messages[0].role, conversation::Role::User);
  // The record keeps the thinking block exactly as it was streamed, tags included.
  EXPECT_EQ(saved->messages[1].content, "<thinking>\nthink more\n</thinking>\n\nHi there");
  EXPECT_EQ(saved->title, "hello");
  EXPECT_EQ(saved->provider, "openai");

  const std::string ledger = ledger_text();
  // One newline means one ledger entry for the whole turn.
  EXPECT_EQ(std::count(ledger.begin(), ledger.end(), '\n'), 1);
  EXPECT_NE(ledger.find("\"conversation_id\":\"c1\""), std::string::npos);
  // The turn takes its cancel token out of the table when it ends, so an id found there belongs to
  // a turn that can still be cancelled.
  EXPECT_FALSE(ctx_.state->cancel_handles.lock()->contains("c1"));
}

// The set-up saves the user's message before the model request: a provider slow to answer
// (held here until the test lets it go) finds the row stored when the request arrives, so
// the message outlives the host however long the provider takes.
TEST_F(TurnTest, TheUsersMessageIsStoredBeforeTheModelRequest) {
  env_["OPENAI_API_KEY"] = "sk-env";
  // Stays empty if no request arrives, which differs from 0, a request that arrived before
  // anything was stored.
  std::optional<std::size_t> stored_on_arrival;
  // The handler runs while the request is being answered, so what it reads is the store as it
  // stood before the model said anything.
  provider_.route("*", [&](const zelk::testing::RecordedRequest&) {
    auto saved = stored("c1");
    stored_on_arrival = saved ? saved->messages.size() : 0;
    ProviderScript held = text_reply("Hi");
    held.hold_before_headers = true;
    return held;
  });
  protocol::Answer result;
  // The turn needs its own thread, as it blocks on the held reply while this one looks at what the
  // handler saw.
  std::thread turn([&] { result = run_turn(base_args()); });
  ASSERT_TRUE(provider_.wait_for_hold());
  EXPECT_EQ(stored_on_arrival, 1u);
  // Has to come before the join: the turn is still waiting for the reply's headers, and the join
  // would wait with it.
  provider_.release();
  turn.join();
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(stored("c1")->messages.size(), 2u);
}

// A store that cannot take the set-up's save fails the turn with the store's error before
// any request is sent (and billed): a full disk, or another writer that holds the store past
// its busy time-out. The refused turn changes nothing: retried once the store takes it again,
// its message goes to the model once and is stored once.
TEST_F(TurnTest, ASetUpSaveTheStoreRefusesFailsTheTurnAndChangesNothing) {
  env_["OPENAI_API_KEY"] = "sk-env";
  provider_.push(text_reply("Hi"));
  // This turn creates the c1 row. The trigger of the first case fires on UPDATE, so it needs a row
  // that is already there.
  ASSERT_TRUE(run_turn(base_args()));
  // A second connection to the same folder plays the other writer of the second case.
  auto other = store::open_store(folder_.path());
  ASSERT_TRUE(other) << other.error().to_string();
  const auto on_store = [&](store::PersistenceStore& db, const char* sql) {
    // ASSERT_TRUE inside the lambda leaves the lambda alone; a failed statement is reported and
    // the test goes on.
    ASSERT_TRUE(store::lock_store_connection(db)->execute_batch(sql)) << sql;
  };
  // One way for the store to refuse a save, the step that undoes it, and a part of the error text
  // the turn must pass on.
  struct Case {
    std::function<void()> refuse;
    std::function<void()> allow;
    std::string error;
  };
  const std::vector<Case> cases = {
      {[&] {
         on_store(*store_,
                  "CREATE TRIGGER no_room BEFORE UPDATE ON agent_conversations "
                  "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
       },
       [&] { on_store(*store_, "DROP TRIGGER no_room"); }, "database or disk is full"},
      {[&] {
         // The busy time-out, shortened through the connection, as the store's 5 s would be
         // waited out in full.
         on_store(*store_, "PRAGMA busy_timeout=20");
         // BEGIN IMMEDIATE takes SQLite's write lock at once, with nothing written, so a save
         // through the first connection waits its 20 ms and then fails as locked.
         on_store(**other, "BEGIN IMMEDIATE");
       },
       [&] {
         on_store(**other, "ROLLBACK");
         on_store(*store_, "PRAGMA busy_timeout=5000");
       },
       "database is locked"},
  };
  // Counts the messages whose whole text equals the given one, so a message stored twice shows up
  // as a count one too high.
  const auto said = [](const conversation::Conversation& c, std::string_view text) {
    return std::ranges::count_if(c.messages,
                                 [&](const conversation::Message& m) { return m.content == text; });
  };
  for (const Case& c : cases) {
    const std::size_t messages = stored("c1")->messages.size();
    // A copy, not a reference, because the turn works on the table's own entry; the copy is what
    // that entry must equal again after the refusal.
    const conversation::Conversation in_memory = ctx_.state->conversations.lock()->at("c1");
    const std::size_t requests = provider_.request_count();
    c.refuse();
    auto failed = run_turn(base_args("again"));
    // Undone before the checks below, so that a failing one does not leave the store blocked and
    // stored() reads it in its normal state.
    c.allow();
    ASSERT_FALSE(failed) << c.error;
    EXPECT_NE(failed.error().text.find(c.error), std::string::npos) << failed.error().text;
    EXPECT_EQ(provider_.request_count(), requests) << c.error;
    // A turn that fails in its set-up gives its cancel token back just as a finished one does.
    EXPECT_FALSE(ctx_.state->cancel_handles.lock()->contains("c1"));
    EXPECT_EQ(stored("c1")->messages.size(), messages) << c.error;
    // Compares the whole conversation, so a title or memory field changed by the refused turn is
    // caught as well as an extra message.
    EXPECT_EQ(ctx_.state->conversations.lock()->at("c1"), in_memory) << c.error;

    // The retry, with room again.
    provider_.push(text_reply("Back"));
    ASSERT_TRUE(run_turn(base_args("again"))) << c.error;
    ASSERT_EQ(provider_.request_count(), requests + 1) << c.error;
    const json sent = json::parse(provider_.requests().back().body)["messages"];
    // The first case goes from no "again" to one. The second starts with the one that the first
    // case's retry left, so it expects two. A refused turn that had left its message in memory
    // would send one more than that.
    EXPECT_EQ(std::ranges::count_if(sent, [](const json& m) { return m["content"] == "again"; }),
              said(in_memory, "again") + 1)
        << sent.dump();
    EXPECT_EQ(said(*stored("c1"), "again"), said(in_memory, "again") + 1) << c.error;
  }

  // A refused turn that would have begun the conversation leaves none behind.
  on_store(*store_,
           "CREATE TRIGGER no_room BEFORE INSERT ON agent_conversations "
           "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
  // An id without a row makes the set-up insert, which is why the trigger above is on INSERT this
  // time.
  json fresh = base_args("first words");
  fresh["conversation_id"] = "c2";
  ASSERT_FALSE(run_turn(fresh));
  // The conversation made in memory for the refused turn must go too, or a later turn would find
  // one that the store does not have.
  EXPECT_FALSE(ctx_.state->conversations.lock()->contains("c2"));
  on_store(*store_, "DROP TRIGGER no_room");
}

// With no key the turn ends as completed and with a null error, so the advice in the reply is what
// tells a caller that no model was asked.
TEST_F(TurnTest, NoKeySavesTheMessageAndAnswersTheAdvice) {
  auto result = run_turn(base_args());
  ASSERT_TRUE(result);
  const std::string advice =
      "No API key configured for provider `openai`. Set an env var (e.g. OPENAI_API_KEY) or "
      "call credential_put. Your message was saved.";
  EXPECT_EQ((*result)["reply"], advice);
  EXPECT_EQ((*result)["stop_reason"], "completed");
  EXPECT_EQ((*result)["error"], nullptr);
  EXPECT_EQ(provider_.request_count(), 0u);
  const auto stream = events_->named("agent-chat-stream");
  // A single event, the closing one: no piece of the advice is streamed ahead of it.
  ASSERT_EQ(stream.size(), 1u);
  EXPECT_EQ(stream[0]["done"], true);
  auto saved = stored("c1");
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->messages.size(), 2u);
  EXPECT_EQ(saved->messages[1].content, advice);
}

TEST_F(TurnTest, KeyFromTheCredentialStoreWhenTheEnvironmentHasNone) {
  env_["OPENAI_API_KEY"] = "";  // empty counts as unset
  // An empty secret is passed over like an empty variable, so the look-up goes on from
  // provider.openai to the entry stored under the variable's name.
  put_secret("provider.openai", "");
  put_secret("OPENAI_API_KEY", "sk-stored");
  provider_.push(ProviderScript::sse({chunk({{"content", "ok"}}), done_chunk()}));
  ASSERT_TRUE(run_turn(base_args()));
  ASSERT_EQ(provider_.request_count(), 1u);
  EXPECT_EQ(provider_.requests()[0].headers.at("authorization"), "Bearer sk-stored");
}

// The official cloud's key and the member's session token go only to the official cloud.
TEST_F(TurnTest, OfficialSecretsStayOffThirdPartyHosts) {
  put_secret("morvek_official_api_key", "sk-official-secret");
  put_secret("morvek_membership_token", "member-token-secret");
  provider_.push(ProviderScript::sse({chunk({{"content", "ok"}}), done_chunk()}));

  // The loopback provider counts as a third party here, as no endpoint names it. With just the
  // official secrets stored, the turn finds no key it may use and sends nothing.
  auto third_party = run_turn(base_args());
  ASSERT_TRUE(third_party);
  EXPECT_EQ(provider_.request_count(), 0u);
  EXPECT_TRUE((*third_party)["reply"].get<std::string>().starts_with("No API key configured"));

  const auto saved_endpoints = membership::endpoints();
  auto official = saved_endpoints;
  // The same base URL now is the official cloud's, so the change in outcome comes from the
  // endpoints alone and not from the stored secrets or the arguments.
  official.cloud_api = provider_.base_url();
  membership::install_endpoints(official);
  auto on_official = run_turn(base_args());
  // The endpoints are shared by the whole process. They are put back before the first check, since
  // a failing ASSERT would otherwise leave them changed for the tests that follow.
  membership::install_endpoints(saved_endpoints);
  ASSERT_TRUE(on_official);
  ASSERT_EQ(provider_.request_count(), 1u);
  EXPECT_EQ(provider_.requests()[0].headers.at("authorization"), "Bearer sk-official-secret");
}

TEST_F(TurnTest, LengthCutsAreContinuedAtMostThreeTimes) {
  env_["OPENAI_API_KEY"] = "sk";
  // The one script answers all the requests of this test, so each round ends in a cut again.
  // MAX_TOKENS is read as a length cut just as the provider's own word for it would be.
  provider_.push(ProviderScript::sse({chunk({{"content", "part"}}, "MAX_TOKENS"), done_chunk()}));
  auto result = run_turn(base_args());
  ASSERT_TRUE(result);
  // The first request and three continuations; the cut of the fourth round is accepted as the end.
  EXPECT_EQ(provider_.request_count(), 4u);
  const json last = json::parse(provider_.requests()[3].body);
  // The request to go on is the last message sent, behind the part that was cut.
  const json& notice = last["messages"].back();
  EXPECT_EQ(notice["role"], "system");
  // The run of spaces is part of the text that is sent, so tidying it in this literal alone breaks
  // the match.
  EXPECT_TRUE(notice["content"].get<std::string>().starts_with(
      "Your previous message was cut off by the output token limit.                          "
      "Continue"));
  EXPECT_EQ((*result)["stop_reason"], "completed");
  // The four equal parts give a single "part" in the reply, while the record below keeps one
  // message for each round.
  EXPECT_EQ((*result)["reply"], "part");
  auto saved = stored("c1");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->messages.size(), 5u);  // the user's message and four recorded parts

  // Without tools the first cut ends the turn.
  auto args = base_args();
  args["conversation_id"] = "c2";
  args["tools_enabled"] = false;
  ASSERT_TRUE(run_turn(args));
  // Four requests from the first turn and one from this: the cut was not continued.
  EXPECT_EQ(provider_.request_count(), 5u);
}

TEST_F(TurnTest, StreamedToolCallsAreAssembledAndListed) {
  env_["OPENAI_API_KEY"] = "sk";
  // Fragments are joined by index. Index 0 gets its name first and then its arguments in two
  // pieces, {"path": and "a.txt"}, which are valid JSON only once joined. Index 1 brings an id and
  // arguments but no name.
  provider_.push(ProviderScript::sse(
      {chunk({{"tool_calls",
               json::array({{{"index", 0},
                             {"function", {{"name", "zelk_read_file"}, {"arguments", ""}}}}})}}),
       chunk({{"tool_calls",
               json::array({{{"index", 0}, {"function", {{"arguments", "{\"path\":"}}}}})}}),
       chunk({{"tool_calls",
               json::array({{{"index", 0}, {"function", {{"arguments", "\"a.txt\"}"}}}}})}}),
       chunk({{"tool_calls",
               json::array(
                   {{{"index", 1}, {"id", "call-b"}, {"function", {{"arguments", "{}"}}}}})}}),
       chunk(json::object(), "tool_calls"), done_chunk()}));
  // Answers the second round, in which the model is sent the outcome of the read.
  provider_.push(ProviderScript::sse({chunk({{"content", "no such file"}}), done_chunk()}));
  auto result = run_turn(base_args("read a.txt"));
  ASSERT_TRUE(result) << result.error().text;
  const json& calls = (*result)["tool_calls"];
  ASSERT_EQ(calls.size(), 1u) << calls.dump();  // call-b never got a name
  EXPECT_EQ(calls[0]["name"], "zelk_read_file");
  EXPECT_EQ(calls[0]["arguments"], "{\"path\":\"a.txt\"}");
  // The provider gave index 0 no id, so the turn made one; the tool's result needs an id to refer
  // to its call.
  EXPECT_EQ(calls[0]["id"].get<std::string>().size(), 36u);  // a new UUID
  EXPECT_EQ((*result)["stop_reason"], "completed");
}

TEST_F(TurnTest, ToolCallsWrittenAsTextAreRecoveredAndStrippedFromTheRecord) {
  env_["OPENAI_API_KEY"] = "sk";
  // The call stands in plain content, with no tool_calls from the provider, so the turn has to
  // find it in the text.
  const std::string reply = "Let me look.\nzelk_read_file('a.txt')";
  provider_.push(ProviderScript::sse({chunk({{"content", reply}}), done_chunk()}));
  // The recovered call is run like a streamed one, and this script answers the round after it. The
  // space in front shows that the texts of the rounds are joined as they come.
  provider_.push(ProviderScript::sse({chunk({{"content", " Gone."}}), done_chunk()}));
  auto result = run_turn(base_args());
  ASSERT_TRUE(result);
  ASSERT_EQ((*result)["tool_calls"].size(), 1u);
  EXPECT_EQ((*result)["reply"], reply + " Gone.");  // the streamed text keeps the markup
  auto saved = stored("c1");
  ASSERT_TRUE(saved);
  // The record differs from the reply on purpose: text sent back to the model as history must not
  // hold the call's markup.
  for (const auto& message : saved->messages) {
    if (message.role == conversation::Role::Assistant) {
      EXPECT_EQ(message.content.find("zelk_read_file("), std::string::npos) << message.content;
    }
  }
}

TEST_F(TurnTest, ProviderErrorFailsTheTurnWithItsClass) {
  env_["OPENAI_API_KEY"] = "sk";
  ProviderScript refused;
  refused.status = 401;
  refused.chunks = {"{\"error\":\"bad key\"}"};
  provider_.push(refused);
  auto result = run_turn(base_args());
  // The answer holds a value although the provider refused. Once a request has been sent, its
  // failure is told in the fields of the result; a set-up the store refuses gives an error
  // instead.
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["stop_reason"], "failed");
  EXPECT_EQ((*result)["error_class"], "auth_failed");
  // Only the end is compared, which leaves room for words put in front of the provider's text when
  // the class is known.
  EXPECT_TRUE((*result)["error"].get<std::string>().ends_with(
      "HTTP 401 Unauthorized: {\"error\":\"bad key\"}"));
  // Honesty and disposition follow from the failure: a failed turn is blocked and to be
  // recomputed, where a completed one in the first test is ok and kept.
  EXPECT_EQ((*result)["honesty"], "blocked");
  EXPECT_EQ((*result)["disposition"], "recompute");
  EXPECT_NE((*result)["turn_receipt"]["error"].get<std::string>().find("401"), std::string::npos);
  EXPECT_NE(events_->named("agent-chat-stream").back()["error"], nullptr);
  // A turn to recompute leaves its repair block as the conversation's last message.
  auto saved = stored("c1");
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->messages.back().content.starts_with("[zelk.ir.repair]"));
  // The repair is marked in the session memory too, so it can be recognised without reading the
  // message text.
  EXPECT_TRUE(saved->session_memory.client_ir.is_repair);
}

// A failure of no known class is still a failure to whoever reads `error`: its own text.
TEST_F(TurnTest, AProviderFailureOfNoKnownClassAnswersItsText) {
  env_["OPENAI_API_KEY"] = "sk";
  ProviderScript broken;
  broken.status = 500;
  broken.chunks = {"upstream exploded"};
  provider_.push(broken);
  auto result = run_turn(base_args());
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["stop_reason"], "failed");
  // Compared whole, as nothing is put in front of the text when there is no class. The receipt and
  // the closing event carry the same text, so a reader of any one of them sees the failure.
  EXPECT_EQ((*result)["error"], "HTTP 500 Internal Server Error: upstream exploded");
  EXPECT_EQ((*result)["error_class"], nullptr);
  EXPECT_EQ((*result)["turn_receipt"]["error"], (*result)["error"]);
  EXPECT_EQ(events_->named("agent-chat-stream").back()["error"], (*result)["error"]);
}

TEST_F(TurnTest, SupervisorConversationsBridgeTheirStream) {
  env_["OPENAI_API_KEY"] = "sk";
  provider_.push(ProviderScript::sse({chunk({{"content", "x"}}), done_chunk()}));
  auto args = base_args();
  // The id alone switches the bridge on; the arguments do not ask for it. The part before the
  // number becomes the agent_id of the bridged events.
  args["conversation_id"] = "supervisor-7";
  ASSERT_TRUE(run_turn(args));
  const auto bridged = events_->named("chat-response");
  // One event for the piece "x" and one for the end. The bridged payloads leave out the
  // conversation id and the round counts that agent-chat-stream carries.
  ASSERT_EQ(bridged.size(), 2u);
  EXPECT_EQ(bridged[0]["agent_id"], "supervisor");
  EXPECT_FALSE(bridged[0].contains("conversation_id"));
  EXPECT_FALSE(bridged[0].contains("round"));
  EXPECT_EQ(bridged[1]["cancelled"], false);
  EXPECT_FALSE(bridged[1].contains("tool_rounds"));
}

TEST_F(TurnTest, PromptBlocksComeBeforeTheUserMessage) {
  auto args = base_args("Refactor the parser");
  args["deep_think"] = true;
  // The number and the blank are dropped, so two notes become messages. No extremity is given
  // either: its block appears below because it follows deep_think.
  args["skills"] = json::array({1, " ", "note one", "note two"});
  ASSERT_TRUE(run_turn(args));  // no key: the blocks are still saved
  auto saved = stored("c1");
  ASSERT_TRUE(saved);
  std::vector<std::string> contents;
  // The first 18 bytes are enough to recognise a block, and wording further on can change without
  // breaking the test. The expected strings are cut at the same length, as in "Refactor the
  // parse".
  for (const auto& m : saved->messages) contents.push_back(m.content.substr(0, 18));
  EXPECT_EQ(contents, (std::vector<std::string>{"[Deep Think enable", "note one", "note two",
                                                "[Extremity / Briso", "[zelk.ir.intent] P",
                                                "Refactor the parse", "No API key configu"}));
}

TEST_F(TurnTest, SavesMirrorThePlanIntoTheWorkspacesPlanFile) {
  const auto project = folder_.path() / "project";
  std::filesystem::create_directories(project);
  auto created = core::create_workspace(*ctx_.core, "w", project.string());
  ASSERT_TRUE(created) << created.error();
  ASSERT_TRUE(core::select_workspace(*ctx_.core, created->handle));
  {
    // The scope gives the table's lock back before run_turn, which needs the same table.
    auto table = ctx_.state->conversations.lock();
    auto c = conversation::new_conversation("c1", "t");
    // Names a workspace that is not among those created here, so the plan can reach the project
    // folder only through the selected workspace.
    c.workspace_id = "workspace:closed-long-ago";
    c.session_memory.plan = "Ship the parser";
    table->emplace("c1", std::move(c));
  }
  // No key is set, so this also shows that the plan is mirrored by a turn that asks no model.
  ASSERT_TRUE(run_turn(base_args()));
  const auto plan_file = project / ".zelk" / "plans" / "active-plan.md";
  ASSERT_TRUE(std::filesystem::exists(plan_file));
  std::ifstream in(plan_file);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("Ship the parser"), std::string::npos);
}

// Stores "c1", "Earlier work", with one user message "first question", as an earlier run or
// another process would have.
void store_earlier_work(store::PersistenceStore& db) {
  auto earlier = conversation::new_conversation("c1", "Earlier work");
  earlier.messages.push_back(
      {"m0", conversation::Role::User, "first question", earlier.created_at, {}, {}});
  auto conn = store::lock_store_connection(db);
  ASSERT_TRUE(
      conversation::upsert_conversation(*conn, {"c1",
                                                "Earlier work",
                                                {},
                                                "Chat",
                                                {},
                                                {},
                                                earlier.created_at,
                                                earlier.updated_at,
                                                conversation::write_conversation(earlier)}));
}

// The earlier work, its title kept, continued by one turn on "second question".
void expect_earlier_work_continued(const std::optional<conversation::Conversation>& saved) {
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->title, "Earlier work");
  ASSERT_EQ(saved->messages.size(), 3u);
  EXPECT_EQ(saved->messages[0].content, "first question");
  EXPECT_EQ(saved->messages[1].content, "second question");
}

TEST_F(TurnTest, AStoredConversationIsContinuedNeverReplaced) {
  store_earlier_work(*store_);
  // Borrows a timestamp in the stored format from a throwaway conversation.
  const std::string created_at = conversation::new_conversation("x", "x").created_at;
  {
    // The scope gives the connection back before the turn below, which reads and saves through the
    // same store.
    auto conn = store::lock_store_connection(*store_);
    ASSERT_TRUE(conversation::upsert_conversation(*conn, {"broken",
                                                          "Broken",
                                                          {},
                                                          "Chat",
                                                          {},
                                                          {},
                                                          created_at,
                                                          created_at,
                                                          json{{"messages", "not a list"}}}));
  }
  // No key is set, so the third message is the advice about keys, added to the stored history like
  // a reply.
  ASSERT_TRUE(run_turn(base_args("second question")));
  auto saved = stored("c1");
  expect_earlier_work_continued(saved);

  // A stored body that cannot be read fails the turn and stays as it was.
  auto args = base_args();
  args["conversation_id"] = "broken";
  EXPECT_FALSE(run_turn(args));
  auto conn = store::lock_store_connection(*store_);
  // Read as a raw row, because stored() answers nullopt for a body it cannot convert and could not
  // show that the row is unchanged.
  auto row = conversation::get_conversation(*conn, "broken");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->body, (json{{"messages", "not a list"}}));
}

// A row written after this process's last look at the store (by an earlier host on the same
// folder, say) is found by the turn's own lookup: the turn sends one request, with the
// history, and continues the stored conversation.
TEST_F(TurnTest, AConversationStoredAfterAnEarlierTurnIsContinuedInOneRequest) {
  env_["OPENAI_API_KEY"] = "sk-env";
  auto args = base_args("hello");
  // The first turn uses another id, so the process has already worked with the store, but not with
  // c1, when the c1 row appears.
  args["conversation_id"] = "first";
  provider_.push(text_reply("Hi"));
  ASSERT_TRUE(run_turn(args));

  store_earlier_work(*store_);
  provider_.push(text_reply("Answer"));
  auto answered = run_turn(base_args("second question"));
  ASSERT_TRUE(answered) << answered.error().text;
  EXPECT_EQ((*answered)["reply"], "Answer");
  const auto requests = provider_.requests();
  // One request for each turn. A third would mean that the turn on c1 had asked the model before
  // it found the stored history and then asked again.
  ASSERT_EQ(requests.size(), 2u);
  // The stored message is in the body sent to the model, so the history was loaded before the
  // request and not merged in afterwards.
  EXPECT_NE(requests[1].body.find("first question"), std::string::npos);
  auto saved = stored("c1");
  ASSERT_TRUE(saved);
  expect_earlier_work_continued(saved);
  EXPECT_EQ(saved->messages.back().content, "Answer");
}

// An id made for the turn cannot be in the store, so only a given id is looked up there.
TEST_F(TurnTest, OnlyAGivenConversationIdIsLookedUpInTheStore) {
  env_["OPENAI_API_KEY"] = "sk-env";
  std::vector<std::string> looked_up;
  // Records the id of each store look-up a turn makes, which the result of the turn does not show.
  ctx_.state->after_store_read_for_tests = [&](std::string_view id) { looked_up.emplace_back(id); };
  auto args = base_args();
  args.erase("conversation_id");
  provider_.push(text_reply("Hi"));
  auto made = run_turn(args);
  ASSERT_TRUE(made) << made.error().text;
  const std::string id = (*made)["conversation_id"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_TRUE(looked_up.empty());
  auto saved = stored(id);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->messages.size(), 2u);

  provider_.push(text_reply("Hi again"));
  // The id c1 is given but has no row yet; it is looked up all the same, since the turn cannot
  // know that beforehand.
  ASSERT_TRUE(run_turn(base_args("again")));
  EXPECT_EQ(looked_up, (std::vector<std::string>{"c1"}));
  // The hook refers to the local vector, so it is taken out before that vector is destroyed.
  ctx_.state->after_store_read_for_tests = nullptr;
}

TEST_F(TurnTest, BadArgumentsLeaveNothingBehind) {
  // The refusal comes from read_turn_request, before the engine is entered, so the id "bad"
  // reaches neither the store nor the tables checked below.
  for (const json& args : {json{{"message", 42}, {"conversation_id", "bad"}}, json::array(),
                           json{{"conversation_id", "bad"}}}) {
    auto result = run_turn(args);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "message required");
  }
  EXPECT_FALSE(stored("bad"));
  EXPECT_TRUE(ctx_.state->conversations.lock()->empty());
  EXPECT_TRUE(ctx_.state->cancel_handles.lock()->empty());
}

TEST(TurnTokens, AFinishedTurnRemovesOnlyItsOwnToken) {
  auto state = agent_state::open_agent_host_state(zelk::testing::TempFolder().path() / "creds");
  ASSERT_TRUE(state);
  auto first = register_turn_token(**state, "c");
  // Registering a second turn for a conversation cancels the first and takes its place in the
  // table.
  auto second = register_turn_token(**state, "c");
  EXPECT_TRUE(first.cancelled());
  EXPECT_FALSE(second.cancelled());
  // The older turn ends after the newer has registered. Release compares tokens, not just the id;
  // removing by id would take away the newer turn's entry.
  release_turn_token(**state, "c", first);
  ASSERT_TRUE((*state)->cancel_handles.lock()->contains("c"));
  // The newer turn can still be cancelled through the table.
  EXPECT_TRUE((*state)->cancel_handles.lock()->at("c").same_token(second));
  release_turn_token(**state, "c", second);
  EXPECT_FALSE((*state)->cancel_handles.lock()->contains("c"));
}

// Requests run at the same time, so a cancel read after a send can run before the send's
// turn registers. The cancel then still stops that turn, and no turn asked for after it.
TEST_F(TurnTest, ACancelStopsATurnAskedForBeforeItEvenWhenItRunsFirst) {
  env_["OPENAI_API_KEY"] = "sk";
  // No turn is registered for c1, so the cancel is kept with its request number, 5, for a turn
  // that registers later.
  agent_state::cancel_conversation_turn(*ctx_.state, "c1", 5);  // nothing runs yet

  auto earlier = read_turn_request(base_args());
  ASSERT_TRUE(earlier);
  // Request 4 came before the cancel's 5, so the turn is cancelled as it registers and no model
  // request goes out.
  earlier->arrival = 4;
  auto cancelled = run_agent_chat_turn(ctx_, *earlier);
  ASSERT_TRUE(cancelled) << cancelled.error().text;
  EXPECT_EQ((*cancelled)["cancelled"], true);
  EXPECT_EQ(provider_.request_count(), 0u);

  // A later send, and a turn no front-end request asked for, run as usual.
  for (const std::uint64_t arrival : {std::uint64_t{6}, std::uint64_t{0}}) {
    provider_.push(ProviderScript::sse({chunk({{"content", "ok"}}), done_chunk()}));
    auto later = *earlier;
    later.arrival = arrival;
    auto answered = run_agent_chat_turn(ctx_, later);
    ASSERT_TRUE(answered) << answered.error().text;
    EXPECT_EQ((*answered)["cancelled"], false) << arrival;
    EXPECT_EQ((*answered)["reply"], "ok") << arrival;
  }
  // Both belong to the two later turns; the cancelled one sent none.
  EXPECT_EQ(provider_.request_count(), 2u);
}

TEST(TurnTokens, OnlyTheNewestCancelsAreKeptForTurnsStillToRegister) {
  auto state = agent_state::open_agent_host_state(zelk::testing::TempFolder().path() / "creds");
  ASSERT_TRUE(state);
  // Conversation ck is cancelled by request 10 + k.
  for (std::uint64_t k = 1; k <= agent_state::kKeptEarlyCancels + 1; ++k) {
    agent_state::cancel_conversation_turn(**state, "c" + std::to_string(k), 10 + k);
  }
  EXPECT_EQ((*state)->early_cancels.lock()->size(), agent_state::kKeptEarlyCancels);
  // Request 5 came before 11, so this turn would be cancelled if the entry were still there.
  EXPECT_FALSE(register_turn_token(**state, "c1", 5).cancelled());  // the oldest went
  EXPECT_TRUE(register_turn_token(**state, "c2", 5).cancelled());
  // The numbers are equal, 13 and 13: a cancel stops requests that came strictly before it.
  EXPECT_FALSE(register_turn_token(**state, "c3", 13).cancelled());  // the cancel's own request
}

TEST_F(TurnTest, CancelDuringASlowStreamEndsTheTurnCancelled) {
  env_["OPENAI_API_KEY"] = "sk";
  // The script has neither a finish reason nor a done chunk, and the hold keeps the stream open,
  // so nothing from the provider can end this turn.
  ProviderScript slow = ProviderScript::sse({chunk({{"content", "partial"}})});
  slow.hold_after_chunks = true;
  provider_.push(slow);
  protocol::Answer result;
  std::thread turn([&] { result = run_turn(base_args()); });
  ASSERT_TRUE(provider_.wait_for_hold());
  std::optional<runtime::CancellationToken> token;
  {
    auto table = ctx_.state->cancel_handles.lock();
    // Takes the entry out of the table under its lock and cancels after the lock is released, so
    // the turn can use the table while it winds down. The copy shares its state with the turn's
    // own token.
    if (auto node = table->extract("c1")) token = node.mapped();
  }
  ASSERT_TRUE(token);
  token->cancel();
  // Joined before the provider is released, which proves that the cancel alone ended the wait for
  // the stream.
  turn.join();
  provider_.release();
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["stop_reason"], "cancelled");
  EXPECT_EQ((*result)["cancelled"], true);
  EXPECT_EQ((*result)["honesty"], "interrupted");
  EXPECT_EQ((*result)["disposition"], "drop");
  EXPECT_EQ(events_->named("agent-chat-stream").back()["cancelled"], true);
}

TEST_F(TurnTest, ACancelDuringTheSetUpEndsItsGitAndSendsNoModelRequest) {
  env_["OPENAI_API_KEY"] = "sk";
  zelk::testing::FakePrograms fakes(folder_.path() / "bin");
  // Sleeps far longer than a test should take, so a set-up that waited for git instead of ending
  // it would be noticed.
  fakes.add({.name = "git", .sleep_seconds = 600});
  const std::string path = std::getenv("PATH");
  // PATH belongs to the whole process, so it is put back straight after the turn, before any check
  // can leave the test.
  setenv("PATH", fakes.path_env().c_str(), 1);
  std::vector<int> started;
  // What agent_chat_cancel does, while the hung git of @git runs.
  ctx_.setup_child_started_for_tests = [&](int pid) {
    started.push_back(pid);
    std::optional<runtime::CancellationToken> token;
    if (auto node = ctx_.state->cancel_handles.lock()->extract("c1")) token = node.mapped();
    if (token) token->cancel();
  };
  // git runs only in a root the workspace roots hold.
  ASSERT_TRUE(core::create_workspace(*ctx_.core, "w", folder_.path().string()));
  json args = base_args("what changed? @git");
  args["workspace_root"] = folder_.path().string();
  auto result = run_turn(args);
  setenv("PATH", path.c_str(), 1);

  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ((*result)["cancelled"], true);
  EXPECT_EQ((*result)["stop_reason"], "cancelled");
  EXPECT_EQ(provider_.request_count(), 0u);
  // The first git was ended with its group and no second one started.
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(zelk::testing::group_gone(started[0]));
  // The user's message is kept as in any cancelled turn.
  auto saved = stored("c1");
  ASSERT_TRUE(saved);
  // The user's message is the last one, so the cancelled turn stored no reply after it.
  EXPECT_EQ(saved->messages.back().content, "what changed? @git");
}

}  // namespace
}  // namespace zelk::turn::testing

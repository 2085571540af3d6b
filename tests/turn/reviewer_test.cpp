// The silent reviewer against the loopback provider: which routes it tries, what it asks,
// what it feeds back to the working model, and what it records and tells the front end.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "membership/endpoints.h"
#include "membership/schemes.h"
#include "turn/heuristics.h"
#include "turn/review_sidechain.h"
#include "turn/reviewer_points.h"
#include "turn/turn_fixture.h"
#include "turn/turn_run.h"

namespace zelk::turn::testing {
namespace {

using zelk::testing::ProviderScript;
using Messages = std::vector<provider::ChatRequestMessage>;

// Builds a provider reply with the given error status and a small JSON body. Each queued script
// answers one request, so pushing two of these makes two routes fail in turn.
ProviderScript failure(int status) {
  ProviderScript s;
  s.status = status;
  s.chunks = {"{\"error\":\"down\"}"};
  return s;
}

// Expected as the whole notes array when every route has failed, so it has to match the recorded
// text exactly, the em dash included.
const char* const kFallbackNote =
    "silent review sidechain unavailable \u2014 continued with L0 empty";

// Fixture for one turn in conversation c1 whose own route is the loopback provider. A test queues
// replies on provider_, describes tool calls with batch_of, runs post_batch or gate, then reads
// back the requests, state_, messages_ and the emitted events. Queue the reply before starting the
// review, because the request goes out during the call.
class ReviewerTest : public TurnTest {
 protected:
  void SetUp() override {
    TurnTest::SetUp();
    // Taken before a test can install other endpoints, so that TearDown puts back what was in
    // force when the test began.
    saved_endpoints_ = membership::endpoints();
    turn_.message = "add a retry flag";
    turn_.conversation_id = "c1";
    turn_.request_id = "r1";
    turn_.provider = "openai";
    turn_.user_model = "gpt-4o";
    turn_.base_url = provider_.base_url();
    turn_.api_key = "sk-turn";
    turn_.kind = provider::ProviderKind::OpenAI;
    // The id must equal turn_.conversation_id: the claim-complete review looks the conversation up
    // by it to store its checklist.
    ctx_.state->conversations.lock()->emplace("c1", conversation::new_conversation("c1", "t"));
  }
  // Endpoints are installed for the whole process, so without this the loopback address of one
  // test would still count as official in the next.
  void TearDown() override { membership::install_endpoints(saved_endpoints_); }

  // Makes the loopback provider the official cloud.
  void provider_is_official_cloud() {
    // Starts from the built-in set and replaces just the cloud address. A stored base URL equal to
    // provider_.base_url() then passes as official, which lets an official candidate be answered
    // by the loopback provider.
    membership::Endpoints e = membership::builtin_endpoints();
    e.cloud_api = provider_.base_url();
    membership::install_endpoints(e);
  }

  // A batch of successful calls, tracked as the turn tracks them.
  ReviewedBatch batch_of(std::vector<std::tuple<std::string, std::string, std::string>> calls) {
    // Building a batch also updates state_, standing in for the bookkeeping of the turn. Build it
    // before the review runs, and once per simulated batch, or the counters the review relies on
    // will be off.
    ReviewedBatch batch;
    for (const auto& [name, args, output] : calls) {
      batch.names.push_back(name);
      batch.arguments.push_back(args);
      batch.outputs.push_back(output);
      // A substring match, so zelk_read_file sets the flag while zelk_grep does not. The flag
      // stays set for later batches, and a write with no read before it produces a rule finding.
      if (name.find("read_file") != std::string::npos) state_.prior_read = true;
      if (is_mutating_tool_name(name)) {
        ++state_.mutation_count;
        // Mutations are counted per call but paths are kept once, in order of first write. Writing
        // a.cpp, b.cpp and a.cpp again gives a count of 3 and the paths a.cpp, b.cpp. A call whose
        // arguments yield no path still counts.
        if (auto path = tool_target_path(args);
            path && std::ranges::find(state_.mutated_paths, *path) == state_.mutated_paths.end()) {
          state_.mutated_paths.push_back(*path);
        }
      }
      // One failing test run marks the whole batch, wherever it stands among the calls.
      if (is_failed_test_run(output, name)) batch.verify_failed = true;
    }
    return batch;
  }

  // Built anew for each review from the fixture's members. The tests see the results in messages_
  // and state_ afterwards, so both must be passed through to the review and not copied.
  ReviewContext review_context() { return {ctx_, turn_, exec_model_, token_, messages_, state_}; }

  void post_batch(const ReviewedBatch& batch) {
    ReviewContext review = review_context();
    review_after_batch(review, batch);
  }

  void gate(std::string_view name, std::string_view arguments) {
    ReviewContext review = review_context();
    review_before_destructive_call(review, name, arguments);
  }

  // Uses at(), so asking for a request that was not sent throws and fails the test instead of
  // reading past the end. Requests are numbered in the order the provider received them.
  json request_body(std::size_t i) { return json::parse(provider_.requests().at(i).body); }

  std::vector<json> seam_events() { return events_->named("agent-reviewer-seam"); }

  membership::Endpoints saved_endpoints_;
  TurnSettings turn_;
  ReviewerState state_;
  // Differs from turn_.user_model on purpose, so that a request body shows which of the two models
  // a route picked.
  std::string exec_model_ = "gpt-4o-exec";
  Messages messages_;
  runtime::CancellationToken token_;
};

// Runs one table of stored secrets through reviewer_candidates. The official candidate needs a
// usable credential and an official address, and a rejected value is not skipped in favour of the
// next one: a blank token hides a good key, and a third-party openai_base_url hides a good
// morvek_official_base_url.
TEST_F(ReviewerTest, CandidatesFollowTheStoredOfficialSettings) {
  const std::string official_base = "https://api.zelk-cloud.invalid/v1";
  const std::string cross_check = membership::official_review_model("gpt-4o", std::nullopt);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> secrets;
    bool official_turn;
    std::vector<std::string> expected;  // "label model base"
  };
  // The turn's own route carries the label main when it stands alone and main_fallback when an
  // official candidate goes before it.
  const std::string main = "main gpt-4o-exec " + provider_.base_url();
  const std::string fallback = "main_fallback gpt-4o-exec " + provider_.base_url();
  const std::vector<Case> cases = {
      {"nothing official stored", {}, false, {main}},
      {"a token without an official address", {{"morvek_membership_token", "tok"}}, false, {main}},
      {"a token and an official address",
       {{"morvek_membership_token", "tok"}, {"morvek_official_base_url", official_base}},
       false,
       {"official_review " + cross_check + " " + official_base, fallback}},
      {"the official key when no token is stored",
       {{"morvek_official_api_key", "key"}, {"openai_base_url", official_base}},
       false,
       {"official_review " + cross_check + " " + official_base, fallback}},
      {"a blank token hides the official key",
       {{"morvek_membership_token", "  "},
        {"morvek_official_api_key", "key"},
        {"morvek_official_base_url", official_base}},
       false,
       {main}},
      {"a third-party first address is not passed over for the second",
       {{"morvek_membership_token", "tok"},
        {"openai_base_url", "https://example.com/v1"},
        {"morvek_official_base_url", official_base}},
       false,
       {main}},
      {"an official turn needs no stored address, and its main model is the cross-check",
       {{"morvek_membership_token", "tok"}},
       true,
       {"official_review " + cross_check + " " + membership::endpoints().official_chat_base(),
        "main_fallback " + cross_check + " " + provider_.base_url()}},
      {"not preferring official: False",
       {{"morvek_membership_token", "tok"},
        {"morvek_official_base_url", official_base},
        {"host_services_prefer_official", "False"}},
       false,
       {main}},
      {"not preferring official: 0",
       {{"morvek_membership_token", "tok"},
        {"morvek_official_base_url", official_base},
        {"host_services_prefer_official", "0"}},
       false,
       {main}},
      {"any other preference keeps it",
       {{"morvek_membership_token", "tok"},
        {"morvek_official_base_url", official_base},
        {"host_services_prefer_official", "no"}},
       false,
       {"official_review " + cross_check + " " + official_base, fallback}},
  };
  for (const auto& c : cases) {
    // The credential store is shared by all cases, so each one starts by clearing every id the
    // table uses. An id added to the table must be added here too, or its value leaks into the
    // cases that follow. The result is dropped because most ids are not stored at that point.
    for (const char* id : {"morvek_membership_token", "morvek_official_api_key", "openai_base_url",
                           "morvek_official_base_url", "host_services_prefer_official"}) {
      (void)ctx_.state->lock_credentials()->delete_credential(id);
    }
    for (const auto& [id, value] : c.secrets) put_secret(id, value);
    // The kind is DeepSeek so that it can be told from the official candidate, which is expected
    // to be OpenAI whatever the turn uses. The fallback has to keep the turn's own kind and key.
    ReviewRoute route{"gpt-4o",
                      "gpt-4o-exec",
                      provider_.base_url(),
                      "sk-turn",
                      provider::ProviderKind::DeepSeek,
                      c.official_turn,
                      std::nullopt};
    std::vector<std::string> got;
    for (const auto& candidate : reviewer_candidates(*ctx_.state, route)) {
      got.push_back(candidate.label + " " + candidate.model + " " + candidate.base_url);
      if (candidate.label == "official_review") {
        EXPECT_EQ(candidate.kind, provider::ProviderKind::OpenAI) << c.name;
        EXPECT_TRUE(candidate.api_key == "tok" || candidate.api_key == "key") << c.name;
      } else {
        EXPECT_EQ(candidate.kind, provider::ProviderKind::DeepSeek) << c.name;
        EXPECT_EQ(candidate.api_key, "sk-turn") << c.name;
      }
    }
    // Comparing whole vectors checks the order and the number of candidates as well, and the order
    // decides who is asked first.
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // A blank executing model falls back to the user model.
  ReviewRoute blank{"gpt-4o", " ", "u", std::nullopt, provider::ProviderKind::OpenAI, false, {}};
  (void)ctx_.state->lock_credentials()->delete_credential("morvek_membership_token");
  // The official address of the last case is still stored, but with its token deleted there is no
  // official candidate, so the first entry is the turn's own route.
  EXPECT_EQ(reviewer_candidates(*ctx_.state, blank).at(0).model, "gpt-4o");
}

// Follows a turn through three mutating batches: the first review asks for a recompute, the second
// batch gets the second pass, and the third is past the cap. The state left by each batch is the
// input of the next, so the steps cannot be reordered.
TEST_F(ReviewerTest, FirstMutationRecomputeFeedsBackAndASecondPassFollows) {
  provider_.push(completion_reply("DISPOSITION: recompute\nNOTES:\n- missed the caller in b.cpp"));
  // The read comes before the write, which keeps the rules quiet. The recompute below therefore
  // comes from the reviewer's reply alone.
  post_batch(batch_of({{"zelk_read_file", R"({"path":"a.cpp"})", "int main"},
                       {"zelk_write_file", R"({"path":"a.cpp","content":"x"})", "wrote 1 line"}}));

  // One non-streamed request with the pack, to the turn's own route.
  ASSERT_EQ(provider_.request_count(), 1u);
  const auto request = provider_.requests()[0];
  EXPECT_EQ(request.headers.at("authorization"), "Bearer sk-turn");
  const json body = request_body(0);
  EXPECT_EQ(body["model"], "gpt-4o-exec");
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["temperature"], 0.2);
  EXPECT_EQ(body["max_tokens"], 400);
  EXPECT_FALSE(body.contains("tools"));
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][0]["content"],
            "You are a silent code reviewer sidechain. Output DISPOSITION and short NOTES only.");
  const std::string pack = body["messages"][1]["content"];
  EXPECT_TRUE(pack.starts_with(
      "## REVIEW_PACK (silent mid-cycle \u00b7 firstMutationBatch \u00b7 l1ShortCross)\n"))
      << pack;
  // The pack carries the outputs of both calls, the read included, while the path list holds just
  // the written file.
  EXPECT_NE(pack.find("### Paths\n- a.cpp\n### Diff / tool summaries\n- int main\n- wrote 1 line"),
            std::string::npos)
      << pack;

  // The seam message, then the note, go to the working model.
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[0].role, "system");
  EXPECT_EQ(*messages_[0].content,
            "[host silent review \u00b7 firstMutationBatch \u00b7 sidechain]\n" + pack);
  // The bullet of the reply is passed on under a fixed heading. The working model is told what to
  // fix and also not to mention a reviewer.
  EXPECT_EQ(*messages_[1].content,
            "Host mid-cycle review (silent \u00b7 firstMutationBatch): disposition=recompute.\n"
            "Fix the issues below before claiming done. Do not narrate that a reviewer exists.\n"
            "- missed the caller in b.cpp");
  // Three separate facts: the note has reached the model, its correction is still awaited, and the
  // first-mutation review is used up. The pending flag is what gives the next mutating batch its
  // second pass.
  EXPECT_TRUE(state_.recompute_fed_back);
  EXPECT_TRUE(state_.recompute_pending);
  EXPECT_TRUE(state_.first_mutation_review_done);
  EXPECT_EQ(state_.reviews_run, 1u);

  const auto events = seam_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["conversation_id"], "c1");
  EXPECT_EQ(events[0]["request_id"], "r1");
  // Compares the whole object, so a field added to the event, or one left out, fails here.
  EXPECT_EQ(events[0]["event"], (json{{"seam", "firstMutationBatch"},
                                      {"grade", "xhigh"},
                                      {"level", "l1ShortCross"},
                                      {"disposition", "recompute"},
                                      {"rules_only", false},
                                      {"notes", {"missed the caller in b.cpp"}},
                                      {"reason", "first mutation batch landed \u2014 mid-cycle L1"},
                                      {"sidechain", "main model=gpt-4o-exec"}}));

  // The next mutating batch gets the one second pass; a keep clears what was pending.
  provider_.push(completion_reply("DISPOSITION: keep"));
  // Emptied so that the size check below counts just what the second pass adds.
  messages_.clear();
  post_batch(batch_of({{"zelk_edit_file", R"({"path":"b.cpp"})", "edited"}}));
  ASSERT_EQ(state_.seams.size(), 2u);
  EXPECT_EQ(state_.seams[1]["seam"], "recomputeSecondPass");
  EXPECT_EQ(state_.seams[1]["disposition"], "keep");
  EXPECT_EQ(state_.second_passes, 1u);
  EXPECT_FALSE(state_.recompute_pending);
  EXPECT_EQ(state_.reviews_run, 2u);
  // A keep adds no note, so one message is expected here against two after the recompute.
  ASSERT_EQ(messages_.size(), 1u);  // the seam message only
  EXPECT_TRUE(messages_[0].content->starts_with(
      "[host silent review \u00b7 recomputeSecondPass \u00b7 sidechain]\n"));

  // Past the cap a further write is not reviewed.
  post_batch(batch_of({{"zelk_write_file", R"({"path":"a.cpp"})", "wrote"}}));
  EXPECT_EQ(provider_.request_count(), 2u);
  EXPECT_EQ(seam_events().size(), 2u);
  // The counters still move for the unreviewed batch, because batch_of updates them and not the
  // review: three writes, with a.cpp listed once.
  EXPECT_EQ(state_.mutation_count, 3u);
  EXPECT_EQ(state_.mutated_paths, (std::vector<std::string>{"a.cpp", "b.cpp"}));
}

TEST_F(ReviewerTest, ABatchOfReadsIsNotReviewed) {
  post_batch(batch_of({{"zelk_read_file", "{}", "text"}, {"zelk_grep", "{}", "hits"}}));
  // A batch with no calls at all must be as harmless as one that only reads.
  post_batch(ReviewedBatch{});
  EXPECT_EQ(provider_.request_count(), 0u);
  EXPECT_TRUE(state_.seams.empty());
  EXPECT_TRUE(seam_events().empty());
  EXPECT_TRUE(messages_.empty());
  // Set by batch_of while it built the first batch, so reads that draw no review still count as a
  // read before a later write.
  EXPECT_TRUE(state_.prior_read);
}

// Two routes exist and both fail, so the rules alone decide. The review is still recorded and
// counted, but it has nothing to tell the model.
TEST_F(ReviewerTest, NoCandidateAnsweringFallsBackToTheRules) {
  provider_is_official_cloud();
  put_secret("morvek_membership_token", "member-token");
  // Has to equal the address installed as the cloud one line of setup earlier. Otherwise the
  // official candidate drops out and just one request is sent.
  put_secret("morvek_official_base_url", provider_.base_url());
  // Replies are used in push order: the 503 goes to the official candidate and the 500 to the
  // turn's own route.
  provider_.push(failure(503));
  provider_.push(failure(500));
  // A clean write after a read: no findings, so the fallback keeps.
  post_batch(batch_of({{"zelk_read_file", "{}", "x"}, {"zelk_write_file", "{}", "wrote"}}));

  // Exactly two requests also shows that a failing candidate is asked once and not retried before
  // the next one gets its turn.
  ASSERT_EQ(provider_.request_count(), 2u);
  const auto requests = provider_.requests();
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer member-token");
  EXPECT_EQ(request_body(0)["model"], membership::official_review_model("gpt-4o", std::nullopt));
  EXPECT_EQ(requests[1].headers.at("authorization"), "Bearer sk-turn");
  EXPECT_EQ(request_body(1)["model"], "gpt-4o-exec");

  ASSERT_EQ(state_.seams.size(), 1u);
  const json& record = state_.seams[0];
  EXPECT_EQ(record["disposition"], "keep");
  EXPECT_EQ(record["notes"], json::array({kFallbackNote}));
  EXPECT_EQ(record["rules_only"], true);
  EXPECT_EQ(record["sidechain"], "rules_only_fallback");
  // Rules only, no findings and not an official turn: nothing goes to the model.
  EXPECT_TRUE(messages_.empty());
  EXPECT_FALSE(state_.recompute_fed_back);
  EXPECT_EQ(state_.reviews_run, 1u);
}

// With no token stored, the official key authorises the request. A single reply is queued and a
// single request expected: a usable answer ends the walk, and main_fallback is not asked.
TEST_F(ReviewerTest, TheOfficialReviewerAnswersFirst) {
  provider_is_official_cloud();
  put_secret("morvek_official_api_key", "official-key");
  put_secret("openai_base_url", provider_.base_url());
  provider_.push(completion_reply("DISPOSITION: keep"));
  post_batch(batch_of({{"zelk_read_file", "{}", "x"}, {"zelk_write_file", "{}", "wrote"}}));
  ASSERT_EQ(provider_.request_count(), 1u);
  EXPECT_EQ(provider_.requests()[0].headers.at("authorization"), "Bearer official-key");
  EXPECT_EQ(state_.seams.at(0)["sidechain"],
            "official_review model=" + membership::official_review_model("gpt-4o", std::nullopt));
}

// The rules and the reviewer disagree here. A rule finding turns the reviewer's keep into a
// recompute, and the notes of both are kept, rules first.
TEST_F(ReviewerTest, RuleFindingsOverruleAKeepAndLeadTheNotes) {
  provider_.push(completion_reply("DISPOSITION: keep\n- fine otherwise"));
  // A write with no read before it this turn.
  post_batch(batch_of({{"zelk_write_file", R"({"path":"a.cpp"})", "wrote"}}));
  ASSERT_EQ(state_.seams.size(), 1u);
  EXPECT_EQ(state_.seams[0]["disposition"], "recompute");
  EXPECT_EQ(state_.seams[0]["notes"],
            (std::vector<std::string>{"Mutated without a prior successful read/list this turn "
                                      "\u2014 re-read targets before more writes.",
                                      "fine otherwise"}));
  // The finding is also put into the pack, so the reviewer knows of it before it answers.
  EXPECT_NE(request_body(0)["messages"][1]["content"].get<std::string>().find(
                "### L0 rule findings\n- Mutated without a prior"),
            std::string::npos);
  // The pack message and the note both arrive, as after any recompute, although the reply itself
  // said keep.
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_TRUE(state_.recompute_fed_back);
}

TEST_F(ReviewerTest, AFailedVerifyRunPacksTheFirstOutputOfTheBatch) {
  provider_.push(completion_reply("keep"));
  // The third call makes batch_of set verify_failed. This is also the first mutating batch of the
  // turn, so the test shows that a failed verify run takes precedence over the first-mutation
  // review.
  post_batch(batch_of({{"zelk_read_file", "{}", "first output"},
                       {"zelk_write_file", R"({"path":"a.cpp"})", "wrote"},
                       {"zelk_terminal_exec", R"({"command":"make test"})", "exit code 1"}}));
  ASSERT_EQ(state_.seams.size(), 1u);
  EXPECT_EQ(state_.seams[0]["seam"], "verifyFailBeforeRewrite");
  const std::string pack = request_body(0)["messages"][1]["content"];
  EXPECT_NE(pack.find("### Verify failure head\nfirst output\n"), std::string::npos) << pack;
  // Not the first-mutation review: that one is still to come.
  EXPECT_FALSE(state_.first_mutation_review_done);
}

// Cancelling before the review starts means no request is sent, yet the batch still leaves one
// record, decided by the rules.
TEST_F(ReviewerTest, ACancelledTurnStillRecordsItsReview) {
  token_.cancel();
  post_batch(batch_of({{"zelk_read_file", "{}", "x"}, {"zelk_write_file", "{}", "wrote"}}));
  EXPECT_EQ(provider_.request_count(), 0u);
  ASSERT_EQ(state_.seams.size(), 1u);
  EXPECT_EQ(state_.seams[0]["sidechain"], "rules_only_fallback");
}

// Cancels while the request is already waiting for its answer, unlike the test above, where the
// token is cancelled before the call.
TEST_F(ReviewerTest, CancellingTheTurnEndsAPendingReviewCall) {
  ProviderScript held = completion_reply("DISPOSITION: keep");
  held.hold_before_headers = true;
  provider_.push(held);
  // Built on the test thread because batch_of writes state_, which the review thread uses from its
  // start.
  const ReviewedBatch batch =
      batch_of({{"zelk_read_file", "{}", "x"}, {"zelk_write_file", "{}", "wrote"}});
  // post_batch blocks until the review is over, so it needs a thread of its own while this one
  // cancels.
  std::thread review([&] { post_batch(batch); });
  // Waits until the provider is holding the reply. Cancelling sooner could stop the review before
  // its request was sent, and the pending call would go untested.
  ASSERT_TRUE(provider_.wait_for_hold());
  token_.cancel();
  // Joining before the release shows that the cancel ended the call, since the provider has not
  // answered yet. The join also makes state_ readable from this thread.
  review.join();
  provider_.release();
  ASSERT_EQ(state_.seams.size(), 1u);
  EXPECT_EQ(state_.seams[0]["sidechain"], "rules_only_fallback");
}

TEST_F(ReviewerTest, AReviewCallGivesUpAfterTheClientTimeOut) {
  ProviderScript held = completion_reply("DISPOSITION: keep");
  held.hold_before_headers = true;
  provider_.push(held);
  auto client = provider::ChatStreamClient::create(
      provider::ProviderConfig{provider_.base_url(), "m", "k", provider::ProviderKind::OpenAI});
  // Short, so the test ends quickly. The provider holds its headers until the release further
  // down, so the call can end by time-out but not by an answer.
  client.request_timeout = std::chrono::milliseconds(50);
  provider::ChatCompletionRequest request;
  request.model = "m";
  request.messages = {{"user", "x", {}, {}, {}}};
  const auto answer = complete_chat_with_timeout(client, request, token_);
  provider_.release();
  ASSERT_FALSE(answer);
  // Running out of time and being cancelled have to stay distinguishable, as the next call with a
  // cancelled token gives exactly "cancelled".
  EXPECT_NE(answer.error(), "cancelled");

  token_.cancel();
  EXPECT_EQ(complete_chat_with_timeout(client, request, token_).error(), "cancelled");
}

TEST_F(ReviewerTest, TheGateRecordsADestructiveCallBeforeItRuns) {
  // Neither call is recorded: ls is not destructive, and a push with blank arguments is passed
  // over despite its name.
  gate("zelk_terminal_exec", R"({"command":"ls"})");
  gate("zelk_git_push", "  ");
  EXPECT_TRUE(state_.seams.empty());

  // Set by hand because no batch ran. The path has to show up in the pack spelled out below.
  state_.mutated_paths = {"a.cpp"};
  gate("zelk_terminal_exec", R"({"command":"git push --force origin main"})");
  // The gate decides by its rules alone, so the pending tool call does not wait for a model.
  EXPECT_EQ(provider_.request_count(), 0u);
  const auto events = seam_events();
  ASSERT_EQ(events.size(), 1u);
  const json& record = events[0]["event"];
  EXPECT_EQ(record["seam"], "sparseRiskGate");
  EXPECT_EQ(record["grade"], "xhigh");
  EXPECT_EQ(record["level"], "l1ShortCross");
  EXPECT_EQ(record["disposition"], "recompute");
  EXPECT_EQ(record["rules_only"], true);
  EXPECT_EQ(record["notes"],
            json::array({"High-risk tool pending \u2014 confirm scope before execute."}));
  EXPECT_FALSE(record.contains("reason"));
  EXPECT_FALSE(record.contains("sidechain"));
  // The event gives just the length of the pack, so the full text is rebuilt here to measure it. A
  // change to the wording of the pack has to be repeated in this string.
  const std::string pack =
      "## REVIEW_PACK (silent mid-cycle \u00b7 sparseRiskGate \u00b7 l1ShortCross)\n"
      "Seam grade: xhigh. sparse high-risk tool gate\n"
      "Task: add a retry flag\n"
      "### Paths\n- a.cpp\n"
      "### L0 rule findings\n- High-risk tool pending \u2014 confirm scope before execute.\n"
      "### Instructions\n"
      "You are a silent cross-check reviewer (not the executor). Reply ONLY with:\n"
      "DISPOSITION: keep|recompute\n"
      "NOTES:\n"
      "- at most 5 short bullets (path wrong, missed call site, safety, logic hole)\n"
      "No style nits. No full rewrite. Prefer recompute when evidence is weak.";
  // Counts bytes, not characters: in UTF-8 each middle dot takes two and each em dash three.
  EXPECT_EQ(record["pack_chars"], pack.size());

  // Just the note is sent. The pack does not go to the working model here, unlike after a batch
  // review.
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_[0].content->starts_with(
      "Host mid-cycle review (silent \u00b7 sparseRiskGate): disposition=recompute.\n"));
  EXPECT_TRUE(state_.recompute_fed_back);
  // The post-batch counters are left alone.
  EXPECT_FALSE(state_.recompute_pending);
  // The gate leaves the count at zero, so it does not use up one of the reviews meant for batches.
  EXPECT_EQ(state_.reviews_run, 0u);
}

// The claim-complete review works from evidence flags and the user's text, without a model. Each
// case stores a checklist in the conversation and a record in state_, and both pile up over the
// loop, so the checks look at the last entry.
TEST_F(ReviewerTest, ClaimCompleteLeavesTheChecklistAndJudgesTheEvidence) {
  state_.mutation_count = 1;
  state_.mutated_paths = {"src/a.cpp"};
  struct Case {
    const char* name;
    std::string user_text;
    conversation::EvidenceFlags evidence;
    std::string kind, level, disposition, evidence_line;
  };
  conversation::EvidenceFlags none;
  none.file_mutations = 1;
  conversation::EvidenceFlags tested = none;
  tested.test_like_terminal = 1;
  conversation::EvidenceFlags inspected = none;
  inspected.git_inspect = 1;
  conversation::EvidenceFlags inspected_only;
  // No file mutation here. Git inspection counts as evidence when files were changed as well, so
  // this case is judged like one with no evidence.
  inspected_only.git_inspect = 1;
  const std::string no = "NO \u2014 run tests or browser snapshot before claiming done";
  const std::vector<Case> cases = {
      {"no evidence", "add a flag", none, "claimCompleteChecklist", "l0Rules", "recompute", no},
      {"a test run", "add a flag", tested, "claimCompleteChecklist", "l0Rules", "keep", "yes"},
      {"git inspection after a mutation", "add a flag", inspected, "claimCompleteChecklist",
       "l0Rules", "keep", "yes"},
      {"git inspection alone", "add a flag", inspected_only, "claimCompleteChecklist", "l0Rules",
       "recompute", no},
      {"a review request", "please review this", none, "userNamedReview", "l2DeepCross",
       "recompute", no},
  };
  for (const auto& c : cases) {
    // The wording of the request picks the kind: asking for a review gives userNamedReview at the
    // deeper level, but the evidence is judged in the same way.
    turn_.message = c.user_text;
    review_claim_complete(ctx_, turn_, state_, c.evidence);
    const json record = state_.seams.back();
    EXPECT_EQ(record["seam"], c.kind) << c.name;
    EXPECT_EQ(record["level"], c.level) << c.name;
    EXPECT_EQ(record["disposition"], c.disposition) << c.name;
    EXPECT_EQ(record["rules_only"], true) << c.name;
    // A keep is recorded with an empty array and not with the field left out.
    EXPECT_EQ(record["notes"], c.disposition == "keep"
                                   ? json::array()
                                   : json::array({"NO verify evidence before claim-complete"}))
        << c.name;
    EXPECT_TRUE(record.contains("reason")) << c.name;
    EXPECT_FALSE(record.contains("sidechain")) << c.name;
    EXPECT_FALSE(record.contains("pack_chars")) << c.name;
    const auto& stored = ctx_.state->conversations.lock()->at("c1").messages.back();
    EXPECT_EQ(stored.role, conversation::Role::System) << c.name;
    EXPECT_EQ(stored.content,
              "Host claim-complete checklist (silent):\n"
              "1) Confirm every claimed path was actually mutated: src/a.cpp\n"
              "2) Verify evidence present: " +
                  c.evidence_line + "\n3) No empty TODO shells or fake completion claims.")
        << c.name;
  }
  // Nothing goes back to the model at this point.
  EXPECT_FALSE(state_.recompute_fed_back);
  // One event for each case, so the loop neither skipped nor doubled a report.
  EXPECT_EQ(seam_events().size(), cases.size());

  // A conversation that is gone gets no checklist, but the review is still recorded.
  ctx_.state->conversations.lock()->erase("c1");
  // The erased conversation must not be created again or stop the review. The event count is what
  // shows that the record was still made.
  review_claim_complete(ctx_, turn_, state_, none);
  EXPECT_EQ(seam_events().size(), cases.size() + 1);
}

}  // namespace
}  // namespace zelk::turn::testing

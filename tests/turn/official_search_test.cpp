// The official search for a signed-in member through the web search step: the search model
// asked with the member's token, the result forms, the fallback when it cannot answer, and
// the sources folded into the scout digest.
#include "turn/official_search.h"

#include <gtest/gtest.h>

#include "agent_state/conversation_access.h"
#include "membership/endpoints_guard.h"
#include "support/fake_cloud.h"
#include "support/loopback_services.h"
#include "support/sse_script.h"
#include "turn/turn_fixture.h"
#include "turn/web_search_step.h"

namespace zelk::turn {
namespace {

using namespace std::chrono_literals;
using testing::json;
using zelk::testing::FakeProvider;
using zelk::testing::LoopbackServices;
using zelk::testing::ProviderScript;
using zelk::testing::Service;

// Runs the search two ways, directly through official_web_search and through
// web_search_envelope_step, against loopback services that record what they receive. SetUp puts
// those endpoints in force and serves a member, but stores no token, so a test counts as signed
// out until it calls sign_in. The engine name in the returned card tells which search answered,
// and the requests recorded by the cloud service confirm it.
class OfficialSearch : public testing::TurnTest {
 protected:
  void SetUp() override {
    TurnTest::SetUp();
    guard_.emplace(services_.endpoints());
    serve_cloud_member(cloud_, member_);
    // The plain search gets an empty HTML page, so the tests that fall back check which engine
    // answered, not what it found.
    lite_.push(ProviderScript::reply(200, "", "text/html"));
  }
  void sign_in() { put_secret("morvek_membership_token", member_.token); }
  // A failure is recorded with its error text and yields a null json, so the test goes on to its
  // next check.
  json step(const std::string& query, const std::optional<std::string>& conversation = {}) {
    auto result =
        web_search_envelope_step(testing::web_search_envelope_text(query, 3), conversation,
                                 *ctx_.core, *ctx_.state, FallbackSearchOptions{5s});
    EXPECT_TRUE(result) << result.error();
    return result ? json::parse(*result) : json();
  }
  std::size_t chat_requests() {
    std::size_t n = 0;
    for (const auto& r : cloud_.requests()) n += r.path == "/v1/chat/completions";
    return n;
  }

  // Declared ahead of the references and the guard: cloud_ and lite_ bind to its parts during
  // construction, and the guard is destroyed before the services are.
  LoopbackServices services_{Service::cloud_api, Service::site, Service::search_api,
                             Service::search_lite};
  FakeProvider& cloud_ = services_.cloud();
  FakeProvider& lite_ = services_.search_lite();
  std::optional<membership::EndpointsGuard> guard_;
  zelk::testing::CloudMember member_;
};

TEST_F(OfficialSearch, ASignedInMemberGetsTheSearchModelAndItsSourcesReachTheDigest) {
  sign_in();
  put_secret("openai", "sk-users-own-key");
  // The conversation must exist before the search, because its session memory is where the sources
  // are folded.
  ASSERT_TRUE(agent_state::load_or_create_conversation(*ctx_.core, *ctx_.state, "c1"));
  const json card = step("  what is zelk ", std::string("c1"));
  EXPECT_EQ(card["engine"], "official_morvek_search");
  EXPECT_EQ(card["tool"], "mcp__morvek__web_search");
  EXPECT_EQ(card["query"], "what is zelk");
  EXPECT_EQ(card["product_model"], "morvek-2.1-search");
  EXPECT_EQ(card["result"]["answer"], "zelk is a workbench");
  ASSERT_EQ(card["sources"].size(), 1u);
  EXPECT_EQ(card["sources"][0]["url"], "https://zelk.example/");

  const auto sent = cloud_.requests().back();
  // The user's own key is stored as well, so this shows that the member's token is the one sent.
  EXPECT_EQ(sent.headers.at("authorization"), "Bearer " + member_.token);
  const json body = json::parse(sent.body);
  EXPECT_EQ(body["model"], "morvek-2.1-search");
  EXPECT_EQ(body["messages"], json::array({{{"role", "user"}, {"content", "what is zelk"}}}));
  EXPECT_EQ(body["max_tokens"], 2048);
  EXPECT_EQ(body["stream"], false);

  const auto digest = ctx_.state->conversations.lock()->at("c1").session_memory.scout_digest;
  ASSERT_EQ(digest.sources.size(), 1u);
  EXPECT_EQ(digest.sources[0].title, "Zelk home");
}

// The reply is 900 letters with two blanks at each end: the summary loses the blanks and keeps all
// 900, while the snippet stops at 800.
TEST_F(OfficialSearch, AProseAnswerBecomesOneSummarySource) {
  sign_in();
  member_.search_reply = "  " + std::string(900, 'p') + "  ";
  serve_cloud_member(cloud_, member_);
  auto result = official_web_search("rust", *ctx_.state);
  ASSERT_TRUE(result) << result.error();
  // Checked on the raw text, since parsing would lose the indentation.
  EXPECT_TRUE(result->starts_with("{\n  \"engine\""));
  const json card = json::parse(*result);
  EXPECT_EQ(card["summary"], std::string(900, 'p'));
  EXPECT_EQ(card["note"], "Official search returned prose; treat as summary not invent URLs");
  ASSERT_EQ(card["sources"].size(), 1u);
  EXPECT_EQ(card["sources"][0]["title"], "Official search: rust");
  EXPECT_EQ(card["sources"][0]["snippet"], std::string(800, 'p'));
  EXPECT_EQ(card["sources"][0]["url"], membership::endpoints().site);
}

TEST_F(OfficialSearch, ThePlainSearchAnswersWhenTheOfficialOneCannotOrMayNot) {
  // Nobody signed in; a third-party key is not the member's.
  put_secret("openai", "sk-users-own-key");
  EXPECT_EQ(official_web_search("q", *ctx_.state).error(), "membership_sign_in_required");
  EXPECT_EQ(step("q")["engine"], "duckduckgo");

  sign_in();
  EXPECT_EQ(official_web_search("   ", *ctx_.state).error(), "query_required");
  put_secret(std::string(kPreferOfficialId), "0");
  EXPECT_EQ(step("q")["engine"], "duckduckgo");
  // Covers every call so far: signed out, blank query and preference off were each settled without
  // asking the search model.
  EXPECT_EQ(chat_requests(), 0u);

  // With the preference back on, the fallback below can be put down to the 500 reply.
  put_secret(std::string(kPreferOfficialId), "1");
  cloud_.route("/v1/chat/completions", [](const zelk::testing::RecordedRequest&) {
    return ProviderScript::reply(500, R"({"error":{"message":"down"}})");
  });
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
  EXPECT_EQ(official_web_search("q", *ctx_.state).error().rfind("official_search_failed: ", 0), 0u);
  EXPECT_EQ(step("q")["engine"], "duckduckgo");
}

// Both stored bases point at a second server; no request reaching it and one reaching the cloud
// service show that neither was followed.
TEST_F(OfficialSearch, AStoredBaseOfAnotherProviderIsIgnored) {
  sign_in();
  FakeProvider other;
  put_secret("openai_base_url", other.base_url() + "/v1");
  put_secret("morvek_official_base_url", other.base_url() + "/v1");
  ASSERT_TRUE(official_web_search("q", *ctx_.state));
  EXPECT_EQ(other.request_count(), 0u);
  EXPECT_EQ(chat_requests(), 1u);
}

}  // namespace
}  // namespace zelk::turn

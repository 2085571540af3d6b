/*
 * Checks the step that turns a marked web search output into a JSON card of sources, against two
 * fake loopback services: an instant-answer API and a lite HTML page. Each test queues scripted
 * replies first, runs the step, then reads the card and the requests the fakes recorded. Instant
 * hits come first, the lite page fills what is still lacking, and a placeholder linking to the
 * search page stands in when neither gives a hit. With a conversation id, the sources also go into
 * that conversation's scout digest, in memory and in the store.
 */
#include "turn/web_search_step.h"

#include <gtest/gtest.h>

#include "agent_state/conversation_access.h"
#include "membership/endpoints_guard.h"
#include "support/loopback_services.h"
#include "turn/turn_fixture.h"

namespace zelk::turn {
namespace {

using namespace std::chrono_literals;
using testing::json;
using zelk::testing::FakeProvider;
using zelk::testing::LoopbackServices;
using zelk::testing::ProviderScript;
using zelk::testing::Service;

// Puts the index in both the text and the address, so that a check on one source tells which topic
// it came from and in what order topics were taken.
json topic(int i) {
  return {{"Text", "Topic " + std::to_string(i)},
          {"FirstURL", "https://t" + std::to_string(i) + ".test"}};
}

// The leading About link lacks the result-link class, so a parser that took every anchor would
// give one hit too many: lite_page(3) has four links but must yield three sources.
std::string lite_page(int links) {
  std::string html = "<html><a href=\"https://duckduckgo.com/about\">About</a>";
  for (int i = 0; i < links; ++i) {
    html += "<a class=\"result-link\" href=\"https://l" + std::to_string(i) + ".test/\">Lite " +
            std::to_string(i) + "</a>";
  }
  return html + "</html>";
}

// Points the membership endpoints at the loopback services for the length of a test. Member order
// matters: api_ and lite_ are references taken from services_, which must therefore be declared
// before them, and guard_ comes last so that it is destroyed while the services still exist.
class WebSearchStep : public testing::TurnTest {
 protected:
  void SetUp() override {
    TurnTest::SetUp();
    guard_.emplace(services_.endpoints());
  }

  // Runs the step with a five-second time-out, expects success and returns the parsed card. Tests
  // that expect an error or need the raw text call the step directly instead.
  json run(const std::string& output, const std::optional<std::string>& conversation = {}) {
    auto result = web_search_envelope_step(output, conversation, *ctx_.core, *ctx_.state,
                                           FallbackSearchOptions{5s});
    EXPECT_TRUE(result) << result.error();
    return json::parse(*result);
  }

  LoopbackServices services_{Service::search_api, Service::search_lite};
  FakeProvider& api_ = services_.search_api();
  FakeProvider& lite_ = services_.search_lite();
  std::optional<membership::EndpointsGuard> guard_;
};

TEST(WebSearchLimit, ClampsNonNegativeIntegersAndDefaultsTheRest) {
  // Integers from zero up are clamped to 1 through 12, so 0 gives 1 and 50 gives 12. A negative
  // number, a fraction, a numeric string and null are not clamped but give the default of 8.
  const std::pair<json, std::size_t> cases[] = {{0, 1},  {1, 1},   {5, 5},   {12, 12},    {50, 12},
                                                {-3, 8}, {2.5, 8}, {"5", 8}, {nullptr, 8}};
  for (const auto& [given, limit] : cases) EXPECT_EQ(web_search_limit(given), limit) << given;
}

TEST_F(WebSearchStep, OfficialSearchIsPreferredUnlessTurnedOffExactly) {
  // Checked before any secret is stored, so this is the default for an absent setting.
  EXPECT_TRUE(prefers_official_search(*ctx_.state));
  // Only "0" and "false" in any letter case turn the preference off. The value is not trimmed,
  // which is why " false" with its leading space still counts as on, and so does "off".
  const std::pair<std::string, bool> cases[] = {{"0", false},     {"false", false},
                                                {"FaLsE", false}, {" false", true},
                                                {"off", true},    {"1", true}};
  for (const auto& [stored, prefers] : cases) {
    put_secret(std::string(kPreferOfficialId), stored);
    EXPECT_EQ(prefers_official_search(*ctx_.state), prefers) << stored;
  }
}

TEST_F(WebSearchStep, InstantAnswerWithEnoughTopicsFillsTheCardWithoutTheLitePage) {
  // The first entry is a group holding topics 0 and 1, followed by eighteen plain topics. The
  // group must be flattened in place: after the abstract, the sources run t0, t1, t2, t3, the
  // first two of them from inside the group.
  json topics = json::array({{{"Name", "group"}, {"Topics", json::array({topic(0), topic(1)})}}});
  for (int i = 2; i < 20; ++i) topics.push_back(topic(i));
  api_.push(ProviderScript::reply(200, json{{"AbstractText", "An abstract"},
                                            {"Heading", "Heading A"},
                                            {"AbstractURL", "https://abstract.test"},
                                            {"RelatedTopics", topics}}
                                           .dump()));
  auto result = web_search_envelope_step(testing::web_search_envelope_text("a b&c"), std::nullopt,
                                         *ctx_.core, *ctx_.state);
  ASSERT_TRUE(result) << result.error();
  // Compares the raw text because parsing would lose the layout: two-space indentation with
  // "engine" ahead of "note".
  EXPECT_TRUE(result->starts_with("{\n  \"engine\": \"duckduckgo\",\n  \"note\": "));
  const json card = json::parse(*result);
  EXPECT_EQ(card["note"], "Official Search card JSON — cite sources; absorb into DuvuvEvediz");
  EXPECT_EQ(card["query"], "a b&c");
  ASSERT_EQ(card["sources"].size(), 5u);
  EXPECT_EQ(
      card["sources"][0],
      json({{"snippet", "An abstract"}, {"title", "Heading A"}, {"url", "https://abstract.test"}}));
  EXPECT_EQ(card["sources"][1]["url"], "https://t0.test");
  EXPECT_EQ(card["sources"][4]["url"], "https://t3.test");

  EXPECT_EQ(lite_.request_count(), 0u);
  const auto sent = api_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  // The query is form-encoded: the space becomes a plus sign and the ampersand %26, as a bare
  // ampersand would end the q parameter after "a b".
  EXPECT_EQ(sent[0].target, "/?q=a+b%26c&format=json&no_html=1&skip_disambig=1");
  EXPECT_EQ(sent[0].headers.at("user-agent"),
            "zelk-host/0.1.5 (+" + membership::endpoints().site + ")");
}

TEST_F(WebSearchStep, AFewInstantHitsAreToppedUpFromTheLitePage) {
  // The abstract alone, without heading or address.
  api_.push(ProviderScript::reply(200, R"({"AbstractText":"Only this","RelatedTopics":[]})"));
  // Ten links are on offer but the limit is 4 and the abstract already takes one place, so only
  // l0, l1 and l2 are used.
  lite_.push(ProviderScript::reply(200, lite_page(10), "text/html"));
  const json card = run(testing::web_search_envelope_text("rust", 4));
  ASSERT_EQ(card["sources"].size(), 4u);
  // Without a heading the title falls back to the query, and without an address the url falls back
  // to the search site's home page.
  EXPECT_EQ(card["sources"][0],
            json({{"snippet", "Only this"}, {"title", "rust"}, {"url", "https://duckduckgo.com"}}));
  // A lite hit has no snippet, and the card says so with an explicit null rather than by leaving
  // the key out.
  EXPECT_EQ(card["sources"][1],
            json({{"snippet", nullptr}, {"title", "Lite 0"}, {"url", "https://l0.test/"}}));
  EXPECT_EQ(card["sources"][3]["url"], "https://l2.test/");
  ASSERT_EQ(lite_.request_count(), 1u);
  EXPECT_EQ(lite_.requests()[0].target, "/lite/?q=rust");
}

TEST_F(WebSearchStep, NoHitsAnywhereGivesTheSearchPagePlaceholder) {
  // A failed instant answer, and a lite page (of any status) without result links.
  api_.push(ProviderScript::reply(503, R"({"AbstractText":"ignored on an error status"})"));
  // The lite reply needs no result links for the placeholder to appear, and its 500 status does
  // not turn the step into an error.
  lite_.push(ProviderScript::reply(500, "<html>nothing</html>", "text/html"));
  const json card = run(testing::web_search_envelope_text("zzz q"));
  EXPECT_EQ(card["sources"],
            json::array({{{"snippet", "No structured results; open this search page."},
                          {"title", "Search: zzz q"},
                          {"url", "https://duckduckgo.com/?q=zzz+q"}}}));

  // The usual answer of the service: an empty abstract and no topics is no hit at all.
  api_.push(ProviderScript::reply(
      200, R"({"AbstractText":"","AbstractURL":"","Heading":"","RelatedTopics":[]})"));
  lite_.push(ProviderScript::reply(200, "<html>nothing</html>", "text/html"));
  const json empty_answer = run(testing::web_search_envelope_text("zzz q"));
  ASSERT_EQ(empty_answer["sources"].size(), 1u);
  EXPECT_EQ(empty_answer["sources"][0]["title"], "Search: zzz q");

  // A body that is not JSON counts as an instant answer without hits, not as a failure, so the
  // three lite links make up the whole card.
  api_.push(ProviderScript::reply(200, "not json"));
  lite_.push(ProviderScript::reply(200, lite_page(3), "text/html"));
  EXPECT_EQ(run(testing::web_search_envelope_text("x"))["sources"].size(), 3u);
}

TEST_F(WebSearchStep, SilentServicesEndWithinTheTimeOutWithThePlaceholder) {
  for (FakeProvider* fake : {&api_, &lite_}) {
    auto held = ProviderScript::reply(200, "{}");
    // Holding back even the headers means that only the step's own time-out can end the wait.
    held.hold_before_headers = true;
    fake->push(held);
  }
  auto result = web_search_envelope_step(testing::web_search_envelope_text("q"), std::nullopt,
                                         *ctx_.core, *ctx_.state, FallbackSearchOptions{200ms});
  // Released only after the step has returned, so the replies cannot be what let it finish.
  api_.release();
  lite_.release();
  ASSERT_TRUE(result);
  EXPECT_EQ(json::parse(*result)["sources"][0]["title"], "Search: q");
}

TEST_F(WebSearchStep, OutputsThatAreNotMarkedSearchesStayAndAMissingQueryFails) {
  // Three ways of not being a marked search: no JSON at all, JSON cut off midway, and a marker
  // that is the string "true" instead of the boolean. Each comes back unchanged.
  for (const std::string& output :
       {std::string("plain text"), std::string("{\"__zelk_web_search\":"),
        json{{"__zelk_web_search", "true"}, {"query", "q"}}.dump()}) {
    auto result = web_search_envelope_step(output, std::nullopt, *ctx_.core, *ctx_.state);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, output);
  }
  // Once the marker is a real true, the output is a search, and a query that is null or a number
  // is an error rather than a pass-through. The number is not converted to text.
  for (const json& query : {json(nullptr), json(3)}) {
    auto result = web_search_envelope_step(testing::web_search_envelope_text(query), std::nullopt,
                                           *ctx_.core, *ctx_.state);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "web_search missing query");
  }
  auto missing = web_search_envelope_step(R"({"__zelk_web_search":true})", std::nullopt, *ctx_.core,
                                          *ctx_.state);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "web_search missing query");
  // Neither the pass-through outputs nor the rejected queries may reach a service.
  EXPECT_EQ(api_.request_count() + lite_.request_count(), 0u);
}

TEST_F(WebSearchStep, SourcesAreAbsorbedIntoTheConversationsScoutDigestAndSaved) {
  // The conversation has to exist beforehand, because the step does not create one, as the "ghost"
  // case below shows.
  ASSERT_TRUE(agent_state::load_or_create_conversation(*ctx_.core, *ctx_.state, "c1"));
  api_.push(ProviderScript::reply(
      200, json{{"RelatedTopics", json::array({topic(1), topic(2)})}}.dump()));
  // Two topics are too few to fill the card, so the lite page is asked as well; its empty body
  // adds nothing and the digest ends with exactly two sources.
  lite_.push(ProviderScript::reply(200, "", "text/html"));
  run(testing::web_search_envelope_text("q"), std::string("c1"));

  // Takes a copy, so the digest can still be compared after the lock taken in this statement is
  // gone.
  const auto digest = ctx_.state->conversations.lock()->at("c1").session_memory.scout_digest;
  ASSERT_EQ(digest.sources.size(), 2u);
  EXPECT_EQ(digest.sources[0].url, "https://t1.test");
  EXPECT_EQ(digest.sources[0].snippet, "Topic 1");
  ASSERT_FALSE(digest.notes.empty());
  EXPECT_EQ(digest.notes.back(), "from zelk_web_search");
  const auto saved = stored("c1");
  ASSERT_TRUE(saved);
  // The stored conversation must carry the same digest as the one in memory, so absorbing includes
  // saving.
  EXPECT_EQ(saved->session_memory.scout_digest, digest);

  // An output without readable sources leaves the digest alone; an unknown conversation is
  // not created.
  auto plain = web_search_envelope_step("plain text", std::string("c1"), *ctx_.core, *ctx_.state);
  ASSERT_TRUE(plain);
  EXPECT_EQ(ctx_.state->conversations.lock()->at("c1").session_memory.scout_digest, digest);
  lite_.push(ProviderScript::reply(200, lite_page(1), "text/html"));
  run(testing::web_search_envelope_text("q2"), std::string("ghost"));
  EXPECT_FALSE(ctx_.state->conversations.lock()->contains("ghost"));
  EXPECT_FALSE(stored("ghost"));
}

}  // namespace
}  // namespace zelk::turn

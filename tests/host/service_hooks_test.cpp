// The judge, web search, documentation and image tools through the envelope dispatcher with
// the handlers start-up installs, against loopback services.
#include "host/service_hooks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "agent_state/conversation_access.h"
#include "core/workspace_ops.h"
#include "dispatch_fixture.h"
#include "membership/endpoints_guard.h"
#include "support/loopback_services.h"

namespace zelk::host {
namespace {

using Json = nlohmann::json;
using zelk::testing::LoopbackServices;
using zelk::testing::ProviderScript;

// Runs tools by name through the dispatch fixture and checks both sides of each call: the JSON
// result the agent gets and the request the loopback service received. Replies are queued on a
// service before the tool runs, and request counts show when a call was turned down without going
// out. Credentials go into the same agent state that the installed hooks were given, so a put
// between two runs changes what the next run may do.
const std::string kSignIn =
    "Sign in to zelk Official membership to generate images with morvek-img.";

class ServiceHooksTest : public DispatchTest {
 protected:
  // The base SetUp comes first because the hooks are installed into its ctx_. The conversation
  // "c1" must exist before a search, since the digest is later looked up under that id. The
  // workspace roots are refreshed after the workspace is created, so that they take in the project
  // folder.
  void SetUp() override {
    DispatchTest::SetUp();
    install_service_hooks(ctx_.hooks, ctx_.state);
    ASSERT_TRUE(agent_state::load_or_create_conversation(*ctx_.core, *ctx_.state, "c1"));
    project_ = std::filesystem::canonical(folder_.path());
    ASSERT_TRUE(core::create_workspace(*ctx_.core, "proj", project_.string()));
    ctx_.core->refresh_workspace_roots();
  }

  // Every call runs in Agent mode with the temporary folder as its working path.
  Json run(const std::string& tool, const Json& args) {
    return run_call(tool, args, folder_.path().string(), conversation::ConversationMode::Agent);
  }

  // The store guard is a local, so the credentials are unlocked again before the next run call.
  void put(const std::string& id, const std::string& secret) {
    auto store = ctx_.state->lock_credentials();
    ASSERT_TRUE(store->put_credential(id, credentials::CredentialKind::api_key, "", secret));
  }

  // The order of these two members matters: guard_ is built from the endpoints of services_, so
  // services_ must be constructed first, and it is destroyed only after guard_.
  LoopbackServices services_;
  membership::EndpointsGuard guard_{services_.endpoints()};
  std::filesystem::path project_;
};

// The nested braces become objects, because each inner pair starts with a string:
// {"state":"work","questions":{"q":{"text":"done?"}}}.
const Json kJudgeArgs = {{"state", "work"}, {"questions", {{"q", {{"text", "done?"}}}}}};

TEST_F(ServiceHooksTest, JudgeNeedsItsKeyAndAnswersWhatTheJudgeSays) {
  Json result = run("zelk_judge_eval", kJudgeArgs);
  // The output is JSON held as a string, so the comparison is on exact text, key order included.
  EXPECT_EQ(
      result["output"],
      R"({"zelk_judge_eval":{"error":"Judge API key is not configured (Settings → Agent → Judge Evaluation)."}})");
  EXPECT_EQ(result["success"], false);
  // The missing key is noticed before anything is sent.
  EXPECT_EQ(services_.judge().request_count(), 0u);

  put("morvek_agent_judge_vantorix", "judge-secret");
  services_.judge().push(
      ProviderScript::reply(200, R"({"answers":{"q":{"choice":"yes"}},"model":"v1"})"));
  result = run("zelk_judge_eval", kJudgeArgs);
  EXPECT_EQ(result["output"],
            R"({"zelk_judge_eval":{"answers":{"q":{"choice":"yes"}},"model":"v1"}})");
  EXPECT_EQ(result["success"], true);
  ASSERT_EQ(services_.judge().request_count(), 1u);
  EXPECT_EQ(services_.judge().requests()[0].path, "/v1/systemone");
  // The secret stored by put comes back as the bearer token.
  EXPECT_EQ(services_.judge().requests()[0].headers.at("authorization"), "Bearer judge-secret");

  // The body is an empty object, so the rate limit message can only come from the status 429.
  services_.judge().push(ProviderScript::reply(429, "{}"));
  result = run("zelk_judge_eval", kJudgeArgs);
  EXPECT_EQ(result["output"],
            R"({"zelk_judge_eval":{"error":"judge rate limited; retrying next turn"}})");
  EXPECT_EQ(result["success"], false);
}

TEST_F(ServiceHooksTest, AFileThatMentionsTheJudgeMarkerIsOnlyText) {
  // With a key in place a judge call could go through, so the zero count below shows that the
  // marker was not acted on, rather than that the key was missing.
  put("morvek_agent_judge_vantorix", "judge-secret");
  const std::string marker = Json{{"__zelk_judge_eval", true}, {"args", kJudgeArgs}}.dump();
  std::ofstream(project_ / "notes.json") << marker;
  const Json result = run("zelk_read_file", {{"path", (project_ / "notes.json").string()}});
  EXPECT_NE(result["output"].get<std::string>().find("__zelk_judge_eval"), std::string::npos)
      << result.dump();
  EXPECT_EQ(services_.judge().request_count(), 0u);
}

TEST_F(ServiceHooksTest, WebSearchFallsBackAndFillsTheScoutDigest) {
  // Each of the two services supplies one source: the abstract's address from the JSON reply comes
  // first, then the link found in the HTML page.
  services_.search_api().push(
      ProviderScript::reply(200, R"({"AbstractText":"Rust is a language","Heading":"Rust",)"
                                 R"("AbstractURL":"https://rust.test"})"));
  services_.search_lite().push(
      ProviderScript::reply(200, R"(<a href="https://book.test/">The Book</a>)", "text/html"));
  const Json result = run("zelk_web_search", {{"query", "rust lang"}});
  EXPECT_EQ(result["success"], true);
  const Json card = Json::parse(result["output"].get<std::string>());
  EXPECT_EQ(card["engine"], "duckduckgo");
  // An ASSERT, because the next line indexes the second source.
  ASSERT_EQ(card["sources"].size(), 2u);
  EXPECT_EQ(card["sources"][1]["url"], "https://book.test/");

  // The digest is copied while the lock's temporary lives, so the checks below run without holding
  // the conversations.
  const auto digest = ctx_.state->conversations.lock()->at("c1").session_memory.scout_digest;
  ASSERT_EQ(digest.sources.size(), 2u);
  EXPECT_EQ(digest.sources[0].url, "https://rust.test");
  EXPECT_EQ(digest.notes.back(), "from zelk_web_search");
}

TEST_F(ServiceHooksTest, DocsQueryAsksTheDocsService) {
  services_.docs().push(ProviderScript::reply(
      200, R"({"results":[{"title":"T","url":"https://d.test","description":"D"}]})"));
  const Json result = run("zelk_docs_query", {{"topic", "span"}});
  EXPECT_EQ(result["success"], true);
  const Json got = Json::parse(result["output"].get<std::string>());
  // Title and address share the first line, and the description follows on the second.
  EXPECT_EQ(got["summary"], "T — https://d.test\nD");
  EXPECT_EQ(services_.docs().requests().at(0).target, "/api/search?search=span&locale=en-us");
}

TEST_F(ServiceHooksTest, ImagesNeedTheMembersTokenAndComeBackRendered) {
  // A key stored under another id does not stand in for the member's token: the tool still asks
  // for sign-in and sends nothing.
  put("openai", "sk-third-party");
  Json result = run("zelk_generate_image", {{"prompt", "a fox"}});
  EXPECT_EQ(result["output"], "error: " + kSignIn);
  EXPECT_EQ(result["success"], false);
  EXPECT_EQ(services_.cloud().request_count(), 0u);

  put("morvek_membership_token", "member");
  services_.cloud().push(ProviderScript::reply(
      200,
      Json{{"choices", Json::array({{{"message", {{"content", "![f](https://img.test/f.png)"}}}}})}}
          .dump()));
  // The request for 9 images reaches the service as 4 variations, and the size travels as text
  // inside the prompt.
  result = run("zelk_generate_image", {{"prompt", "a fox"}, {"n", 9}, {"size", "1024x1024"}});
  EXPECT_EQ(result["success"], true);
  const Json rendered = Json::parse(result["output"].get<std::string>());
  // The address is taken out of the Markdown image in the reply's content.
  EXPECT_EQ(rendered["image_urls"], Json::array({"https://img.test/f.png"}));
  const Json body = Json::parse(services_.cloud().requests().at(0).body);
  EXPECT_EQ(body["messages"][1]["content"],
            "a fox\n\n[size: 1024x1024]\n\n[generate 4 variations]");
}

}  // namespace
}  // namespace zelk::host

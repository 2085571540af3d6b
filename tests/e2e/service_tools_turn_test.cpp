// The judge, web search, documentation and image tools called by a model inside a turn of
// the built program, each service a loopback fixture.
#include <gtest/gtest.h>

#include "support/host_calls.h"
#include "support/host_process.h"
#include "support/loopback_services.h"
#include "support/sse_script.h"

namespace zelk::testing {
namespace {

// The tool results the model was sent back, by call id.
std::map<std::string, std::string> tool_results(const RecordedRequest& request) {
  // A later message with the same call id replaces an earlier one. That matters when a
  // conversation goes on and a second turn reuses `call-0`: the newest result is the one kept.
  std::map<std::string, std::string> out;
  const Json doc = Json::parse(request.body);
  for (const auto& m : doc["messages"]) {
    // The default keeps a message without a role from throwing.
    if (m.value("role", "") == "tool") out[m["tool_call_id"]] = m["content"];
  }
  return out;
}

// Joins the service fixtures with a scripted model, so one object owns every endpoint a test talks
// to. It must outlive the host that is started from its options.
struct Services : LoopbackServices {
  FakeProvider model;
  HostOptions options() const {
    HostOptions o = host_options();
    // The fixtures' own settings come first and the model's key is appended. The model's address
    // is not set here but sent with each chat request as `base_url`.
    o.env = environment();
    o.env.emplace_back("OPENAI_API_KEY", "sk-e2e");
    return o;
  }
};

// The nested braces build `{"state":"the work","questions":{"q":{"text":"done?"}}}`. The scripted
// judge answers under the same key `q`.
const Json kJudgeArgs = {{"state", "the work"}, {"questions", {{"q", {{"text", "done?"}}}}}};

TEST(ServiceToolsTurnE2E, WithoutKeysOrTokenNothingIsSentAndTheModelIsTold) {
  Services s;
  s.model.push(calls_reply({{"call-0", "zelk_judge_eval", kJudgeArgs},
                            {"call-1", "zelk_generate_image", {{"prompt", "a fox"}}},
                            {"call-2", "zelk_docs_query", {{"topic", "tokio spawn"}}}}));
  s.model.push(text_reply("done"));
  // Documentation search needs no key, so it is the one service here that gets a scripted reply.
  s.docs().push(ProviderScript::reply(
      200, R"({"results":[{"title":"Spawn","url":"https://d.test","description":"How"}]})"));
  HostProcess host(s.options());
  // A stored OpenAI key must not stand in for the membership: the image call below still asks for
  // the sign-in.
  expect_ok(host, "credential_put", {{"id", "openai"}, {"secret", "sk-third-party"}});
  const Json result = expect_ok(host, "agent_chat_send",
                                {{"message", "check it"},
                                 {"conversation_id", "svc"},
                                 {"request_id", "r1"},
                                 {"base_url", s.model.base_url()},
                                 {"mode", "agent"}});
  EXPECT_EQ(result["reply"], "done") << result.dump();
  // The first request brings back the calls and the second carries their results, hence index 1
  // below.
  ASSERT_EQ(s.model.request_count(), 2u);
  const auto results = tool_results(s.model.requests()[1]);
  // The judge reports its failure as JSON under the tool's name, while the image tool answers with
  // plain `error:` text. Neither ends the turn.
  EXPECT_EQ(
      results.at("call-0"),
      R"({"zelk_judge_eval":{"error":"Judge API key is not configured (Settings → Agent → Judge Evaluation)."}})");
  EXPECT_EQ(results.at("call-1"),
            "error: Sign in to zelk Official membership to generate images with morvek-img.");
  EXPECT_EQ(Json::parse(results.at("call-2"))["summary"], "Spawn — https://d.test\nHow");
  // Both tools must give up before any request leaves the host.
  EXPECT_EQ(s.judge().request_count(), 0u);
  EXPECT_EQ(s.cloud().request_count(), 0u);
  // The space in `tokio spawn` is sent as a plus sign.
  EXPECT_EQ(s.docs().requests().at(0).target, "/api/search?search=tokio+spawn&locale=en-us");
  // Closing its input is how the host is told to finish, and it must then exit with 0.
  host.close_stdin();
  ASSERT_EQ(host.wait_exit(), 0);
}

TEST(ServiceToolsTurnE2E, JudgeAndWebSearchAnswerFromTheirServices) {
  Services s;
  // Four replies cover two turns: calls then text for the first, and again for the second.
  s.model.push(calls_reply({{"call-0", "zelk_judge_eval", kJudgeArgs},
                            {"call-1", "zelk_web_search", {{"query", "rust"}}}}));
  s.model.push(text_reply("graded"));
  s.model.push(calls_reply({{"call-0", "zelk_judge_eval", kJudgeArgs}}));
  s.model.push(text_reply("later"));
  // The replies are used in order, so the first turn gets a grade and the second a 429.
  s.judge().push(
      ProviderScript::reply(200, R"({"answers":{"q":{"choice":"yes","score":1}},"model":"v"})"));
  s.judge().push(ProviderScript::reply(429, "{}"));
  // The two literals join into one JSON body. The search tool merges this answer with the links of
  // the HTML page scripted next.
  s.search_api().push(ProviderScript::reply(200, R"({"AbstractText":"A language","Heading":"Rust",)"
                                                 R"("AbstractURL":"https://rust.test"})"));
  s.search_lite().push(
      ProviderScript::reply(200, R"(<a href="https://book.test/">The Book</a>)", "text/html"));
  HostProcess host(s.options());
  expect_ok(host, "credential_put",
            {{"id", "morvek_agent_judge_vantorix"}, {"secret", "judge-secret"}});

  expect_ok(host, "agent_chat_send",
            {{"message", "grade it"},
             {"conversation_id", "svc"},
             {"request_id", "r1"},
             {"base_url", s.model.base_url()},
             {"mode", "agent"}});
  ASSERT_EQ(s.model.request_count(), 2u);
  auto results = tool_results(s.model.requests()[1]);
  // The service sent the score as the integer 1, and the model sees 1.0.
  EXPECT_EQ(results.at("call-0"),
            R"({"zelk_judge_eval":{"answers":{"q":{"choice":"yes","score":1.0}},"model":"v"}})");
  ASSERT_EQ(s.judge().request_count(), 1u);
  EXPECT_EQ(s.judge().requests()[0].path, "/v1/systemone");
  EXPECT_EQ(s.judge().requests()[0].headers.at("authorization"), "Bearer judge-secret");
  // The API's source comes first and the page's link second.
  const Json card = Json::parse(results.at("call-1"));
  EXPECT_EQ(card["engine"], "duckduckgo");
  ASSERT_EQ(card["sources"].size(), 2u);
  EXPECT_EQ(card["sources"][0]["url"], "https://rust.test");
  EXPECT_EQ(card["sources"][1]["url"], "https://book.test/");

  // The sources are kept in the conversation's scout digest.
  const Json view = expect_ok(host, "agent_chat_get", {{"conversation_id", "svc"}});
  const Json digest = view["session_memory"]["scout_digest"];
  ASSERT_EQ(digest["sources"].size(), 2u) << view["session_memory"].dump();
  EXPECT_EQ(digest["sources"][1]["url"], "https://book.test/");
  EXPECT_EQ(digest["notes"].back(), "from zelk_web_search");

  // The same conversation goes on under a new request id, so its result is read from the fourth
  // model request.
  expect_ok(host, "agent_chat_send",
            {{"message", "again"},
             {"conversation_id", "svc"},
             {"request_id", "r2"},
             {"base_url", s.model.base_url()},
             {"mode", "agent"}});
  ASSERT_EQ(s.model.request_count(), 4u);
  results = tool_results(s.model.requests()[3]);
  // A 429 reaches the model as an ordinary tool result, and the turn still completes.
  EXPECT_EQ(results.at("call-0"),
            R"({"zelk_judge_eval":{"error":"judge rate limited; retrying next turn"}})");
  host.close_stdin();
  ASSERT_EQ(host.wait_exit(), 0);
}

}  // namespace
}  // namespace zelk::testing

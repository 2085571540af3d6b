// Probing a provider's model list against the loopback provider: the key header each kind
// expects, where the key came from, how each status is classified, and the failures that are
// errors rather than answers.
#include <gtest/gtest.h>

#include "agent/provider_probe.h"
#include "agent_fixture.h"
#include "membership/catalogue.h"
#include "membership/endpoints.h"
#include "support/fake_provider.h"

namespace zelk::agent::testing {
namespace {

using zelk::testing::FakeProvider;
using zelk::testing::ProviderScript;

turn::EnvLookup env_of(std::map<std::string, std::string, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

class ProbeTest : public AgentWithoutStore {
 protected:
  json probe(const json& args, ProbeOptions options = {.env = env_of({})}) {
    auto answer = run_provider_probe(args, *ctx_.state, options);
    EXPECT_TRUE(answer) << args.dump() << ": " << answer.error();
    return answer ? *answer : json();
  }
  std::string probe_error(const json& args, ProbeOptions options = {.env = env_of({})}) {
    auto answer = run_provider_probe(args, *ctx_.state, options);
    EXPECT_FALSE(answer) << args.dump() << " answered " << answer->dump();
    return answer ? "" : answer.error().text;
  }
  void store(const std::string& id, const std::string& secret) {
    ASSERT_TRUE(ctx_.state->lock_credentials()->put_credential(
        id, credentials::CredentialKind::api_key, id, secret));
  }

  FakeProvider server_;
};

TEST_F(ProbeTest, EachKindGetsTheKeyHeaderItExpects) {
  struct Case {
    std::string provider;
    std::string reported;
    bool anthropic_headers;
  };
  for (const Case& c : std::vector<Case>{{"anthropic", "anthropic", true},
                                         {"Anthropic", "anthropic", true},
                                         {"OpenAI", "openai", false},
                                         {"groq", "groq", false},
                                         {"deepseek", "deepseek", false},
                                         {"custom_openai", "custom_openai", false},
                                         {"generic", "generic", false}}) {
    SCOPED_TRACE(c.provider);
    server_.push(ProviderScript::reply(200, R"({"data":[{"id":"m1"},{"id":"m2"}]})"));
    const std::size_t before = server_.request_count();
    const json result = probe({{"provider", c.provider},
                               {"api_key", "sk-form"},
                               {"base_url", server_.base_url() + "/v1/"}});
    ASSERT_EQ(server_.request_count(), before + 1);
    const auto request = server_.requests().back();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/v1/models");
    if (c.anthropic_headers) {
      EXPECT_EQ(request.headers.at("x-api-key"), "sk-form");
      EXPECT_EQ(request.headers.at("anthropic-version"), "2023-06-01");
      EXPECT_FALSE(request.headers.contains("authorization"));
    } else {
      EXPECT_EQ(request.headers.at("authorization"), "Bearer sk-form");
      EXPECT_FALSE(request.headers.contains("x-api-key"));
    }
    EXPECT_EQ(result["provider"], c.reported);
    EXPECT_EQ(result["key_source"], "form");
    EXPECT_EQ(result["base_url"], server_.base_url() + "/v1");
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["models_count"], 2);
    EXPECT_EQ(result["message"], "Connection OK · 2 model(s) listed");
    EXPECT_TRUE(result["error_class"].is_null());
  }
}

TEST_F(ProbeTest, EveryStatusIsAnAnswerWithItsClass) {
  const std::string long_body = "not found: " + std::string(200, 'x');
  // 159 ASCII characters, then a three-byte one that the cut must keep whole.
  const std::string multibyte = std::string(159, 'a') + "€€€";
  const auto site = membership::endpoints().site_domain();
  struct Case {
    int status;
    std::string body;
    bool ok;
    json error_class;
    std::uint64_t models;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {200, R"({"data":[1,2,3]})", true, nullptr, 3, "Connection OK · 3 model(s) listed"},
           {204, "", true, nullptr, 0, "Connection OK · 0 model(s) listed"},
           {200, "<html>not json</html>", true, nullptr, 0, "Connection OK · 0 model(s) listed"},
           {200, R"({"data":{"a":1}})", true, nullptr, 0, "Connection OK · 0 model(s) listed"},
           {401, R"({"data":[1]})", false, "auth", 0,
            "Auth failed — check API key or sign in to Morvek membership again."},
           {403, "forbidden", false, "auth", 0,
            "Auth failed — check API key or sign in to Morvek membership again."},
           {402, "pay", false, "quota", 0,
            "Quota exceeded (HTTP 402) — open " + site + " to boost or upgrade, then retry."},
           {429, "slow down", false, "rate_limit", 0,
            "Rate limited (HTTP 429) — wait a moment and retry."},
           {404, long_body, false, "http", 0, "HTTP 404 · " + long_body.substr(0, 160)},
           {500, multibyte, false, "http", 0, "HTTP 500 · " + std::string(159, 'a') + "€"},
       }) {
    SCOPED_TRACE(c.status);
    server_.push(ProviderScript::reply(c.status, c.body));
    const json result =
        probe({{"provider", "openai"}, {"apiKey", "sk-x"}, {"baseUrl", server_.base_url()}});
    EXPECT_EQ(result["status"], c.status);
    EXPECT_EQ(result["ok"], c.ok);
    EXPECT_EQ(result["error_class"], c.error_class);
    EXPECT_EQ(result["models_count"], c.models);
    EXPECT_EQ(result["message"], c.message);
    EXPECT_EQ(result["site_boost_url"], membership::account_url(membership::endpoints().site));
  }
}

TEST_F(ProbeTest, ABlankFormKeyFallsBackToTheResolvedOne) {
  server_.push(ProviderScript::reply(200, R"({"data":[]})"));
  json result = probe({{"provider", "groq"}, {"key", "   "}, {"base_url", server_.base_url()}},
                      {.env = env_of({{"GROQ_API_KEY", "gsk-env"}})});
  EXPECT_EQ(result["key_source"], "credential_store");
  EXPECT_EQ(server_.requests().back().headers.at("authorization"), "Bearer gsk-env");

  // A key of the wrong type is passed over for the next key name.
  store("provider.anthropic", "sk-ant-stored");
  result = probe(
      {{"kind", "anthropic"}, {"api_key", 42}, {"secret", ""}, {"base_url", server_.base_url()}});
  EXPECT_EQ(result["key_source"], "credential_store");
  EXPECT_EQ(result["provider"], "anthropic");
  EXPECT_EQ(server_.requests().back().headers.at("x-api-key"), "sk-ant-stored");
}

TEST_F(ProbeTest, TheStoredBaseUrlIsProbedWhenNoneIsGiven) {
  store("openai_base_url", server_.base_url() + "/api//");
  const json result = probe({{"api_key", "sk-form"}});
  EXPECT_EQ(result["base_url"], server_.base_url() + "/api");
  EXPECT_EQ(result["provider"], "openai");
  EXPECT_EQ(server_.requests().back().path, "/api/models");
}

TEST_F(ProbeTest, WithoutAnyKeyNothingIsSent) {
  EXPECT_EQ(probe_error({{"provider", "deepseek"}, {"base_url", server_.base_url()}}),
            "No API key in CredentialStore or env. Save a key in Settings → AI first.");
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(ProbeTest, TheKeyNeverComesBackInTheAnswer) {
  const std::string key = "sk-LEAK-CANARY-5150";
  server_.push(ProviderScript::reply(400, R"({"error":"bad key )" + key + R"( for this model"})"));
  const json result = probe({{"api_key", key}, {"base_url", server_.base_url()}});
  EXPECT_EQ(result["error_class"], "http");
  EXPECT_EQ(result.dump().find(key), std::string::npos) << result.dump();
  EXPECT_NE(result["message"].get<std::string>().find("bad key *** for"), std::string::npos);
}

TEST_F(ProbeTest, NoResponseIsANetworkError) {
  // A server that never sends its headers, cut short by the probe's deadline.
  auto held = ProviderScript::reply(200, "{}");
  held.hold_before_headers = true;
  server_.push(held);
  const std::string timed_out =
      probe_error({{"api_key", "sk-x"}, {"base_url", server_.base_url()}},
                  {.timeout = std::chrono::milliseconds(300), .env = env_of({})});
  EXPECT_TRUE(timed_out.starts_with("network: ")) << timed_out;
  EXPECT_EQ(timed_out.find("sk-x"), std::string::npos);
  server_.release();

  // A port nobody listens on.
  std::string closed_base;
  {
    FakeProvider gone;
    closed_base = gone.base_url();
  }
  const std::string refused = probe_error({{"api_key", "sk-x"}, {"base_url", closed_base}});
  EXPECT_TRUE(refused.starts_with("network: ")) << refused;
}

TEST_F(ProbeTest, AllThreeNamesReachTheProbe) {
  for (const char* name : {"provider_probe", "credential_probe", "ai_provider_test"}) {
    server_.push(ProviderScript::reply(200, R"({"data":[1]})"));
    const json result =
        ok(name, {{"provider", "openai"}, {"api_key", "sk-x"}, {"base_url", server_.base_url()}});
    EXPECT_EQ(result["models_count"], 1) << name;
  }
}

}  // namespace
}  // namespace zelk::agent::testing

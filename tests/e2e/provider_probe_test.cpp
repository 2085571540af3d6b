// provider_probe and credential_probe through the built program against the loopback
// provider: the key header of each kind, the key from the form or the credential store, and
// a refused key classified as an authentication failure, with the key never echoed.
#include <gtest/gtest.h>

#include "support/fake_provider.h"
#include "support/host_calls.h"
#include "support/host_process.h"

namespace zelk::testing {
namespace {

constexpr std::string_view kStoredKey = "sk-ant-LEAK-CANARY-7731";

HostOptions without_env_keys() {
  HostOptions options = host_options();
  for (const char* var :
       {"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "DEEPSEEK_API_KEY", "GROQ_API_KEY"}) {
    options.env.emplace_back(var, "");
  }
  return options;
}

TEST(ProviderProbeE2E, EachKindIsAskedWithItsOwnKeyHeader) {
  FakeProvider provider;
  HostProcess host(without_env_keys());
  expect_ok(host, "credential_put",
            {{"id", "provider.anthropic"}, {"kind", "api_key"}, {"secret", kStoredKey}});

  provider.push(ProviderScript::reply(200, R"({"data":[{"id":"claude-a"},{"id":"claude-b"}]})"));
  Json result = expect_ok(host, "credential_probe",
                          {{"provider", "Anthropic"}, {"base_url", provider.base_url() + "/v1/"}});
  ASSERT_EQ(provider.request_count(), 1u);
  RecordedRequest request = provider.requests().back();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/v1/models");
  EXPECT_EQ(request.headers.at("x-api-key"), kStoredKey);
  EXPECT_EQ(request.headers.at("anthropic-version"), "2023-06-01");
  EXPECT_FALSE(request.headers.contains("authorization"));
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["provider"], "anthropic");
  EXPECT_EQ(result["key_source"], "credential_store");
  EXPECT_EQ(result["models_count"], 2);
  EXPECT_EQ(result["message"], "Connection OK · 2 model(s) listed");
  EXPECT_EQ(result["base_url"], provider.base_url() + "/v1");

  provider.push(ProviderScript::reply(200, R"({"data":[]})"));
  result = expect_ok(
      host, "provider_probe",
      {{"provider", "deepseek"}, {"api_key", "sk-form"}, {"base_url", provider.base_url()}});
  request = provider.requests().back();
  EXPECT_EQ(request.headers.at("authorization"), "Bearer sk-form");
  EXPECT_FALSE(request.headers.contains("x-api-key"));
  EXPECT_EQ(result["key_source"], "form");

  // Nothing to send with: no request goes out.
  EXPECT_EQ(expect_error(host, "provider_probe",
                         {{"provider", "groq"}, {"base_url", provider.base_url()}}),
            "No API key in CredentialStore or env. Save a key in Settings → AI first.");
  EXPECT_EQ(provider.request_count(), 2u);

  host.close_stdin();
  ASSERT_EQ(host.wait_exit(), 0);
  for (const auto& line : host.protocol_lines()) {
    EXPECT_EQ(line.find(kStoredKey), std::string::npos) << line;
  }
  for (const auto& line : host.log_lines()) {
    EXPECT_EQ(line.find(kStoredKey), std::string::npos) << line;
  }
}

TEST(ProviderProbeE2E, ARefusedKeyIsAnAuthFailureAnswer) {
  FakeProvider provider;
  HostProcess host(without_env_keys());
  for (int status : {401, 403}) {
    provider.push(ProviderScript::reply(status, R"({"error":{"message":"invalid x-api-key"}})"));
    const Json result = expect_ok(
        host, "provider_probe",
        {{"provider", "anthropic"}, {"apiKey", "sk-ant-bad"}, {"baseUrl", provider.base_url()}});
    EXPECT_EQ(result["ok"], false) << status;
    EXPECT_EQ(result["status"], status);
    EXPECT_EQ(result["error_class"], "auth");
    EXPECT_EQ(result["models_count"], 0);
    EXPECT_EQ(result["message"],
              "Auth failed — check API key or sign in to Morvek membership again.");
    EXPECT_EQ(provider.requests().back().headers.at("x-api-key"), "sk-ant-bad");
  }
  host.close_stdin();
  ASSERT_EQ(host.wait_exit(), 0);
}

}  // namespace
}  // namespace zelk::testing

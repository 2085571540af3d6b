#include "provider/kinds.h"

#include <gtest/gtest.h>

#include "membership/endpoints.h"

namespace zelk::provider {
namespace {

TEST(ProviderKinds, InferenceByExactNameThenCaseSensitiveSubstrings) {
  struct Case {
    const char* name;
    ProviderKind kind;
  };
  const Case cases[] = {
      {"OpenAI", ProviderKind::OpenAI},
      {"ANTHROPIC", ProviderKind::Anthropic},
      {"Groq", ProviderKind::Groq},
      {"deepseek", ProviderKind::DeepSeek},
      {"custom_openai", ProviderKind::OpenAI},
      {"generic", ProviderKind::Generic},
      {"", ProviderKind::Generic},
      {"gpt-4o-mini", ProviderKind::OpenAI},
      {"claude-3-5-sonnet", ProviderKind::Anthropic},
      {"deepseek-chat", ProviderKind::DeepSeek},
      {"llama-3.3-70b-versatile", ProviderKind::Generic},
      {"GPT-4O-MINI", ProviderKind::Generic},
      {"CLAUDE-3", ProviderKind::Generic},
      {"claude-o3", ProviderKind::OpenAI},
  };
  for (const auto& c : cases) EXPECT_EQ(infer_provider_from_model(c.name), c.kind) << c.name;
  EXPECT_EQ(display_name(ProviderKind::CustomOpenai), "custom_openai");
  EXPECT_EQ(default_provider_base_url(ProviderKind::Groq).ends_with("/openai/v1"), true);
  EXPECT_EQ(default_provider_base_url(ProviderKind::Generic), "");
  auto config = ProviderConfig::create(ProviderKind::Anthropic, "m");
  EXPECT_EQ(config.base_url, default_provider_base_url(ProviderKind::Anthropic));
  EXPECT_FALSE(config.api_key);
}

class OfficialHost : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = membership::endpoints();
    auto e = membership::builtin_endpoints();
    e.cloud_api = "http://127.0.0.1:4567";
    e.primary_cloud_domain = "maker.test";
    e.secondary_cloud_domain = "maker-cloud.test";
    membership::install_endpoints(e);
  }
  void TearDown() override { membership::install_endpoints(saved_); }
  membership::Endpoints saved_;
};

TEST_F(OfficialHost, ComparesParsedHostAndPortNotSubstrings) {
  for (const char* url : {"https://maker.test/v1", "https://API.Maker.Test",
                          " https://x.maker-cloud.test:8443/ ", "http://127.0.0.1:4567/v1"}) {
    EXPECT_TRUE(is_official_cloud_host(url)) << url;
  }
  for (const char* url : {"https://evil.test/official_cloud", "https://maker.test.evil.test/",
                          "https://evilmaker.test/", "http://127.0.0.1:4568/v1",
                          "http://127.0.0.2:4567/", "file://maker.test/x", "maker.test", ""}) {
    EXPECT_FALSE(is_official_cloud_host(url)) << url;
  }
}

// The member's token goes where the check says the official cloud is: a spelling of another
// host never passes, and a spelling of an official one passes only where libcurl, which
// sends the request, reads the same host out of it.
TEST_F(OfficialHost, EverySpellingIsJudgedByTheHostItReaches) {
  for (const char* url :
       {"HTTPS://MAKER.TEST/v1", "https://maker.test:443/v1", "https://maker.test:0443/v1",
        "https://user:pw@maker.test/v1", "https://x.maker.test/v1", "http://127.0.0.1:4567",
        "http://me@127.0.0.1:04567/v1"}) {
    EXPECT_TRUE(is_official_cloud_host(url)) << url;
  }
  for (const char* url : {
           "https://maker.test@evil.test/v1",    // user info that looks like the host
           "https://maker.test:443@evil.test/",  // and a port
           "https://evil.test#@maker.test/",     // fragment
           "https://evil.test?@maker.test/",     // query
           "https://evil.test\\@maker.test/",    // a backslash some readers take for "/"
           "https://a@b@maker.test/",            // two "@"
           "https://[::1]@maker.test/",          // brackets in user info
           "https://maker%2Etest/",              // an escaped dot
           "https://maker.test./v1",             // a trailing dot: not the same name
           "https://maker.test.evil.test/",      // the domain as a label
           "http://0x7f.0.0.1:4567/v1",          // loopback spelled otherwise
           "http://[::ffff:127.0.0.1]:4567/v1",  // and as IPv6
           "http://127.0.0.1:4567@evil.test/",   // the endpoint as user info
       }) {
    EXPECT_FALSE(is_official_cloud_host(url)) << url;
  }
}

TEST_F(OfficialHost, TheCloudDomainsCountOverHttpsOnly) {
  // The member's token goes to an official base: never in clear text on the cloud domains.
  for (const char* url : {"http://maker.test/v1", "http://API.maker.test/v1",
                          "http://x.maker-cloud.test:8443/", "https://127.0.0.1:4567/v1"}) {
    EXPECT_FALSE(is_official_cloud_host(url)) << url;
  }
  // A configured https endpoint is official over https only, even on a host outside the
  // cloud domains.
  auto e = membership::endpoints();
  e.cloud_api = "https://cloud.elsewhere.test";
  membership::install_endpoints(e);
  EXPECT_TRUE(is_official_cloud_host("https://cloud.elsewhere.test/v1"));
  EXPECT_TRUE(is_official_cloud_host("https://maker.test/v1"));
  EXPECT_FALSE(is_official_cloud_host("http://cloud.elsewhere.test:443/v1"));
  EXPECT_FALSE(is_official_cloud_host("http://127.0.0.1:4567/v1"));
}

TEST_F(OfficialHost, BaseUrlChoiceSkipsTheOfficialCloudForThirdPartyKinds) {
  std::optional<std::string> official = "https://maker.test/v1";
  std::optional<std::string> own = "  http://own.test/v1 ";
  EXPECT_EQ(choose_provider_base_url(own, std::nullopt, ProviderKind::OpenAI),
            "http://own.test/v1");
  EXPECT_EQ(choose_provider_base_url(official, own, ProviderKind::Anthropic), "http://own.test/v1");
  EXPECT_EQ(choose_provider_base_url(official, official, ProviderKind::Groq),
            default_provider_base_url(ProviderKind::Groq));
  EXPECT_EQ(choose_provider_base_url(official, own, ProviderKind::OpenAI), *official);
  EXPECT_EQ(choose_provider_base_url(std::string("   "), std::nullopt, ProviderKind::Generic), "");
}

}  // namespace
}  // namespace zelk::provider

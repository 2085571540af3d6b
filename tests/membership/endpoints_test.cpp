#include "membership/endpoints.h"

#include <gtest/gtest.h>

#include <map>

namespace zelk::membership {
namespace {

EnvLookup env(std::map<std::string, std::string, std::less<>> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Endpoints, BuiltInAddressesAreReservedNames) {
  const Endpoints e = builtin_endpoints();
  for (const std::string& host : {e.official_api_host(), e.site_domain(), *http_url_host(e.judge),
                                  e.primary_cloud_domain, e.secondary_cloud_domain}) {
    EXPECT_TRUE(host.ends_with(".invalid")) << host;
  }
  EXPECT_EQ(e.official_chat_base(), e.cloud_api + "/v1");
  EXPECT_NE(e.official_api_host().find(e.primary_cloud_domain), std::string::npos);
}

TEST(Endpoints, HttpUrlHost) {
  const struct {
    std::string_view url;
    std::optional<std::string> host;
  } cases[] = {
      {"http://127.0.0.1:9", "127.0.0.1:9"},
      {"HTTPS://Cloud.Example.invalid/base/", "Cloud.Example.invalid"},
      {"http://[::1]:8080/x", "[::1]:8080"},
      {"http://my_host", "my_host"},
      {"ftp://x", std::nullopt},
      {"not a url", std::nullopt},
      {"http://", std::nullopt},
      {"http://:80", std::nullopt},
      {"http://host:0", std::nullopt},
      {"http://host:65536", std::nullopt},
      {"http://host:", std::nullopt},
      {"http://user:pass@host", std::nullopt},
      {"http://host/path?q=1", std::nullopt},
      {"http://host/a#frag", std::nullopt},
      {"http://host/a b", std::nullopt},
      {"http://hö.st", std::nullopt},
      {" http://host", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(http_url_host(c.url), c.host) << c.url;
}

TEST(Endpoints, EnvironmentOverridesGoodValuesOnly) {
  const Endpoints builtin = builtin_endpoints();
  EXPECT_EQ(endpoints_from_environment(env({})), builtin);

  Endpoints e = endpoints_from_environment(env({{"ZELK_ENDPOINT_CLOUD_API", "http://127.0.0.1:9/"},
                                                {"ZELK_ENDPOINT_SITE", "ftp://x"},
                                                {"ZELK_ENDPOINT_JUDGE", ""}}));
  EXPECT_EQ(e.cloud_api, "http://127.0.0.1:9");
  EXPECT_EQ(e.official_api_host(), "127.0.0.1:9");
  EXPECT_EQ(e.official_chat_base(), "http://127.0.0.1:9/v1");
  EXPECT_EQ(e.site, builtin.site);
  EXPECT_EQ(e.judge, builtin.judge);
  EXPECT_EQ(e.primary_cloud_domain, builtin.primary_cloud_domain);

  e = endpoints_from_environment(env({{"ZELK_ENDPOINT_SITE", "http://127.0.0.1:10/site"},
                                      {"ZELK_ENDPOINT_JUDGE", "https://judge.test.invalid"}}));
  EXPECT_EQ(e.site, "http://127.0.0.1:10/site");
  EXPECT_EQ(e.site_domain(), "127.0.0.1:10");
  EXPECT_EQ(e.judge, "https://judge.test.invalid");
  EXPECT_EQ(e.cloud_api, builtin.cloud_api);
}

TEST(Endpoints, SearchAndDocsAddressesHaveTheirOwnOverrides) {
  const Endpoints builtin = builtin_endpoints();
  const Endpoints e =
      endpoints_from_environment(env({{"ZELK_ENDPOINT_SEARCH_API", "http://127.0.0.1:12/"},
                                      {"ZELK_ENDPOINT_SEARCH_LITE", "http://127.0.0.1:13"},
                                      {"ZELK_ENDPOINT_DOCS_SEARCH", "not a url"}}));
  EXPECT_EQ(e.search_api, "http://127.0.0.1:12");
  EXPECT_EQ(e.search_lite, "http://127.0.0.1:13");
  EXPECT_EQ(e.docs_search, builtin.docs_search);
  // The engine's home and own domain are not addresses the host is pointed at.
  EXPECT_EQ(e.search_home, builtin.search_home);
  EXPECT_EQ(e.search_domain, builtin.search_domain);
  EXPECT_EQ(e.cloud_api, builtin.cloud_api);
}

TEST(Endpoints, InstalledRecordIsWhatCallersSee) {
  const Endpoints saved = endpoints();
  Endpoints e = builtin_endpoints();
  e.judge = "http://127.0.0.1:11";
  install_endpoints(e);
  EXPECT_EQ(endpoints().judge, "http://127.0.0.1:11");
  install_endpoints(saved);
  EXPECT_EQ(endpoints(), saved);
}

}  // namespace
}  // namespace zelk::membership

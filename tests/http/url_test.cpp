#include "http/url.h"

#include <gtest/gtest.h>

namespace zelk::http {
namespace {

TEST(ParseUrl, AcceptsHttpAndHttpsWithDefaultsAndExplicitPorts) {
  struct Case {
    const char* text;
    const char* host;
    int port;
    const char* target;
  };
  const Case cases[] = {
      {"https://api.example.test/v1", "api.example.test", 443, "/v1"},
      {"HTTP://Api.Example.Test", "api.example.test", 80, "/"},
      {"http://127.0.0.1:8080/x?y=1#z", "127.0.0.1", 8080, "/x?y=1#z"},
      {"https://user@host.test:9/p", "host.test", 9, "/p"},
      {"https://us%40er:p;w=1@host.test", "host.test", 443, "/"},
      {"https://host.test%2F@evil.test/", "evil.test", 443, "/"},
      {"https://evil.test#@host.test/", "evil.test", 443, "/#@host.test/"},
      {"https://evil.test?@host.test/", "evil.test", 443, "/?@host.test/"},
      {"http://[::1]:99/", "[::1]", 99, "/"},
      {"http://host.test?q", "host.test", 80, "/?q"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->target, c.target) << c.text;
  }
  EXPECT_EQ(parse_url("https://a.test")->origin(), "https://a.test:443");
}

TEST(ParseUrl, RefusesOtherSchemesAndMalformedAddresses) {
  for (const char* text :
       {"", "file:///etc/passwd", "ftp://host.test/", "host.test", "https://", "https://:80/",
        "http://host.test:0/", "http://host.test:65536/", "http://host.test:8x/",
        "http://host.test:/", "http://ho st.test/", "http://host.test/a b", "http://[::1/",
        "http://evil.test\r\n/", "https://-bad.test/", "javascript:alert(1)",
        // User info that readers split differently: a second "@", a backslash, brackets.
        "https://a@b@host.test/", "https://evil.test\\@host.test/", "https://[::1]@host.test/",
        "https://h%2Eost.test/"}) {
    EXPECT_FALSE(parse_url(text)) << text;
  }
}

TEST(FormEncodeQuery, KeepsUnreservedBytesTurnsSpacesToPlusAndEscapesTheRest) {
  const struct {
    std::string_view text;
    std::string_view encoded;
  } cases[] = {
      {"a b&c", "a+b%26c"},     {"C# async await", "C%23+async+await"}, {"\xC3\xA9", "%C3%A9"},
      {"Az09-._~", "Az09-._~"}, {"+/?=%", "%2B%2F%3F%3D%25"},           {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(form_encode_query(c.text), c.encoded) << c.text;
}

}  // namespace
}  // namespace zelk::http

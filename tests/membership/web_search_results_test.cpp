#include "membership/web_search_results.h"

#include <gtest/gtest.h>

namespace zelk::membership {
namespace {

using conversation::ScoutSource;
using Sources = std::vector<ScoutSource>;

TEST(WebSearchResults, ReadsSourcesOrResults) {
  const struct {
    std::string_view text;
    std::optional<Sources> sources;
  } cases[] = {
      {R"({"results":[{"link":"https://a.invalid","description":"about a"},)"
       R"({"url":"https://b.invalid","title":"B 站","snippet":"摘要","link":"ignored"}]})",
       Sources{{"https://a.invalid", "https://a.invalid", "about a"},
               {"B 站", "https://b.invalid", "摘要"}}},
      {R"({"sources":[{"url":"u","title":7,"snippet":null,"description":"d"}]})",
       Sources{{"u", "u", std::nullopt}}},
      // `sources` wins over `results` even when it is no array.
      {R"({"sources":"none","results":[{"url":"u"}]})", std::nullopt},
      {R"({"sources":[{"url":"u1"},{"title":"no address"}]})", std::nullopt},
      {R"({"sources":[{"url":5,"link":"u"}]})", std::nullopt},
      {R"({"sources":["u"]})", std::nullopt},
      {R"({"sources":[]})", std::nullopt},
      {R"({"other":[]})", std::nullopt},
      {R"([{"url":"u"}])", std::nullopt},
      {"plain prose", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_web_search_results(c.text), c.sources) << c.text;
}

}  // namespace
}  // namespace zelk::membership

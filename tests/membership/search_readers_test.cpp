#include "membership/search_readers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "membership/endpoints.h"

namespace zelk::membership {
namespace {

using conversation::ScoutSource;
using nlohmann::json;

json topic(const std::string& text, const std::string& url) {
  return {{"Text", text}, {"FirstURL", url}};
}

TEST(CollectRelatedTopics, KeepsHttpTopicsWithTextAndDescendsIntoGroups) {
  std::vector<ScoutSource> sources;
  collect_related_topics(topic("", "https://a.test"), sources, 8);
  collect_related_topics(topic("ftp text", "ftp://a.test"), sources, 8);
  collect_related_topics(topic("short", "htt"), sources, 8);
  collect_related_topics(json{{"Text", "no url"}}, sources, 8);
  EXPECT_TRUE(sources.empty());

  const std::string long_text(100, 'x');
  collect_related_topics(topic(long_text, "https://long.test"), sources, 8);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].title, std::string(80, 'x'));
  EXPECT_EQ(sources[0].snippet, long_text);
  EXPECT_EQ(sources[0].url, "https://long.test");

  const json group = {
      {"Name", "g"},
      {"Topics", json::array({topic("one", "http://1.test"),
                              {{"Topics", json::array({topic("two", "http://2.test")})}},
                              topic("three", "http://3.test")})}};
  collect_related_topics(group, sources, 3);
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[1].url, "http://1.test");
  EXPECT_EQ(sources[2].url, "http://2.test");
  collect_related_topics(topic("four", "http://4.test"), sources, 3);
  EXPECT_EQ(sources.size(), 3u);
}

TEST(ParseLiteSearchResults, ReadsResultLinksAndSkipsTheEnginesOwnAndRepeats) {
  const std::string own = "https://duckduckgo.com/y.js?ad=1";
  const std::string html =
      "<a href=\"" + own +
      "\">Ad</a>"
      "<a rel=\"nofollow\" href=\"https://first.test/a\" class='result-link'>  First result </a>"
      "<td>snippet</td>"
      "<a href=\"https://second.test/b\">ab</a>"
      "<a href=\"https://first.test/a\">First again</a>"
      "<a href=\"/relative\">rel</a>"
      "<a href=\"http://third.test/c\">Third</a>";
  const auto all = parse_lite_search_results(html, 10);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], (ScoutSource{"First result", "https://first.test/a", std::nullopt}));
  // A title of two bytes gives way to the address.
  EXPECT_EQ(all[1], (ScoutSource{"https://second.test/b", "https://second.test/b", std::nullopt}));
  EXPECT_EQ(all[2].title, "Third");

  EXPECT_EQ(parse_lite_search_results(html, 2).size(), 2u);
  EXPECT_TRUE(parse_lite_search_results(html, 0).empty());
  EXPECT_TRUE(parse_lite_search_results("<a href=\"https://x.test/no-close", 5).empty());
}

// A page as large as an answer may be, one link repeated and no tag closed after it: each
// repeat is passed over at once, without a look for its title through the rest of the page.
TEST(ParseLiteSearchResults, RepeatsOfALinkCostNoScanOfThePage) {
  std::string page;
  while (page.size() < (8u << 20)) page += "href=\"https://r.test/\" ";
  const auto got = parse_lite_search_results(page, 5);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].url, "https://r.test/");
}

TEST(ParseLiteSearchResults, LongAddressTitleIsCutAtSixtyCharacters) {
  const std::string url = "https://long.test/" + std::string(80, 'p');
  const auto got = parse_lite_search_results("<a href=\"" + url + "\"></a>", 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].title, url.substr(0, 60));
}

TEST(ExtractSearchSources, TakesTheFirstCandidateListThatYieldsHits) {
  const std::string home = endpoints().site;
  const struct {
    const char* name;
    json reply;
    std::vector<ScoutSource> expected;
  } cases[] = {
      {"empty sources fall through to results",
       {{"sources", json::array()},
        {"results", json::array({{{"name", "N"}, {"link", "https://n.test"}, {"text", "t"}}})}},
       {{"N", "https://n.test", "t"}}},
      {"sources of unusable items fall through",
       {{"sources", json::array({{{"title", "only a title"}}})},
        {"results", json::array({{{"title", "R"}, {"url", "https://r.test"}}})}},
       {{"R", "https://r.test", ""}}},
      {"nested path, snippet without url gets the home page",
       {{"data", {{"results", json::array({{{"title", 5}, {"summary", "s"}}})}}}},
       {{"q", home, "s"}}},
      {"first present key decides even when not text",
       {{"sources", json::array({{{"url", 1}, {"link", "https://l.test"}, {"snippet", "x"}}})}},
       {{"q", home, "x"}}},
      {"no list, no answer", {{"other", 1}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_search_sources(c.reply, "q"), c.expected) << c.name;
}

TEST(ExtractSearchSources, ListsAreReadToTwelveItemsAndAnAnswerIsCut) {
  json items = json::array();
  for (int i = 0; i < 20; ++i) {
    items.push_back({{"url", "https://" + std::to_string(i) + ".test"}, {"snippet", "s"}});
  }
  items[0] = json{{"title", "skipped, still counted"}};
  EXPECT_EQ(extract_search_sources({{"results", items}}, "q").size(), 11u);

  const auto answered = extract_search_sources({{"answer", std::string(1000, 'a')}}, "rust");
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0].title, "Official search: rust");
  EXPECT_EQ(answered[0].snippet, std::string(800, 'a'));
  EXPECT_EQ(answered[0].url, endpoints().site);
  EXPECT_TRUE(extract_search_sources(json::array(), "q").empty());
}

}  // namespace
}  // namespace zelk::membership

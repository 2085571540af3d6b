/*
 * Checks the mapping between a tool's index, its enum value, its wire name and its description,
 * and how a name in free text is turned back into a tool. The main path is a round trip: index to
 * tool, tool to wire name, and wire name, with or without its prefix, back to the same tool.
 * Further tests fix the order of ALL_TOOLS, the service names that descriptions take from other
 * modules, and the trimming of marks round a word.
 */
#include "tools/names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "membership/audio_generation.h"
#include "membership/endpoints.h"
#include "tools/service_texts.h"

namespace zelk::tools {
namespace {

TEST(ToolNames, EveryWireNameAndShortNameParsesToItsOwnTool) {
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < kToolCount; ++i) {
    const ToolName tool = *tool_from_index(i);
    const std::string_view wire = tool_name_as_str(tool);
    // Ends the test on failure because substr(5) below cuts off exactly these five characters.
    ASSERT_TRUE(wire.starts_with("zelk_")) << i;
    // insert() reports false for a name already seen, so two tools cannot share a wire name.
    EXPECT_TRUE(seen.insert(wire).second) << wire;
    EXPECT_EQ(parse_tool_name(wire), tool) << wire;
    EXPECT_EQ(parse_tool_name(wire.substr(5)), tool) << wire;
    EXPECT_FALSE(tool_description(tool).empty()) << wire;
  }
  EXPECT_EQ(tool_name_as_str(ToolName::ReadFile), "zelk_read_file");
  EXPECT_EQ(tool_name_as_str(ToolName::BrowserFindPlaceholder), "zelk_browser_find_placeholder");
  EXPECT_EQ(tool_name_as_str(ToolName::BrowserCookiesClear), "zelk_browser_cookies_clear");
  // kToolCount is one past the last index, the first that must give no tool.
  EXPECT_FALSE(tool_from_index(kToolCount));
  // Values that are no tool give empty text, so callers can ask without checking first.
  EXPECT_EQ(tool_name_as_str(static_cast<ToolName>(kNoToolByte)), "");
  EXPECT_EQ(tool_description(static_cast<ToolName>(200)), "");
}

TEST(ToolNames, ParsesOnlyTheNamesItKnows) {
  struct Case {
    std::string text;
    std::optional<ToolName> expected;
  };
  // White space round a name is trimmed, Unicode spaces included, but not inside it. One prefix is
  // removed, not two. Case counts except for the bare web_search: WEB_SEARCH is known,
  // ZELK_WEB_SEARCH is not. The row with length 10 keeps the NUL after the nine letters of
  // read_file, and a NUL is not trimmed.
  const Case cases[] = {
      {"zelk_read_file", ToolName::ReadFile},
      {"read_file", ToolName::ReadFile},
      {" read_file\n", ToolName::ReadFile},
      {"\xC2\xA0read_file\xE3\x80\x80", ToolName::ReadFile},  // no-break and ideographic spaces
      {"Read_File", std::nullopt},
      {"ZELK_READ_FILE", std::nullopt},
      {"web_search", ToolName::WebSearch},
      {"WEB_SEARCH", ToolName::WebSearch},
      {"Web_Search ", ToolName::WebSearch},
      {"zelk_web_search", ToolName::WebSearch},
      {"ZELK_WEB_SEARCH", std::nullopt},
      {"mcp__morvek__web_search", ToolName::WebSearch},
      {"mcp__morvek__search", ToolName::WebSearch},
      {"MCP__MORVEK__WEB_SEARCH", std::nullopt},
      {"mcp__morvek__read_file", std::nullopt},
      {"zelk_", std::nullopt},
      {"zelk_zelk_read_file", std::nullopt},
      {"", std::nullopt},
      {" \t\r\n", std::nullopt},
      {"read _file", std::nullopt},
      {"read_file()", std::nullopt},
      {"\xFFread_file", std::nullopt},
      {std::string("read_file\0", 10), std::nullopt},
      // Descriptions send models to a listing tool that does not exist; it stays unknown.
      {"zelk_mcp_list", std::nullopt},
      {"mcp_list", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_tool_name(c.text), c.expected) << c.text;
}

TEST(ToolNames, AllToolsWalksEachToolOnceInItsOwnOrder) {
  std::vector<std::size_t> expected;
  // Both ends are included, so add(129, 129) adds a single index.
  auto add = [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i <= last; ++i) expected.push_back(i);
  };
  // The walk order is not the numeric order: 63 to 66 come before 53 to 62, and 100 comes last.
  // The catalogue test has an order of its own, so a change here does not carry over to it.
  add(0, 52);
  add(63, 66);
  add(53, 62);
  add(102, 109);
  add(129, 129);
  add(110, 115);
  add(119, 119);
  add(121, 128);
  add(120, 120);
  add(116, 118);
  add(67, 99);
  add(101, 101);
  add(100, 100);
  std::vector<std::size_t> actual;
  for (ToolName tool : ALL_TOOLS) actual.push_back(tool_index(tool));
  EXPECT_EQ(actual, expected);
  // As many distinct indices as there are tools means that none is missing or repeated.
  EXPECT_EQ(std::set<std::size_t>(actual.begin(), actual.end()).size(), kToolCount);
}

TEST(ToolNames, DescriptionsKeepNonAsciiTextAndNameTheBuiltInServices) {
  const std::string_view image = tool_description(ToolName::GenerateImage);
  // The host is read from the endpoints instead of being written out, so the description has to
  // name the host that is configured.
  EXPECT_NE(image.find("(" + membership::builtin_endpoints().official_api_host() + ")"),
            std::string_view::npos)
      << image;
  EXPECT_TRUE(
      image.ends_with("Use for draw/illustrate/\xE6\x96\x87\xE7\x94\x9F\xE5\x9B\xBE requests."));
  EXPECT_EQ(tool_description(ToolName::GenerateSpeech),
            "Read a script aloud on Official product model morvek-tts (" +
                std::string(membership::kDefaultSpeechVoice) +
                " broadcast diction). Returns markdown with an inline audio player. Not songs, no "
                "voice cloning.");
  // The first voice in the list must be the default one that the description above names.
  EXPECT_EQ(service_texts::kSpeechVoices[0], membership::kDefaultSpeechVoice);
  const std::optional<std::string> judge_host =
      membership::http_url_host(membership::builtin_endpoints().judge);
  // The host is optional and is dereferenced below, so the test ends here if the address yields
  // none.
  ASSERT_TRUE(judge_host);
  EXPECT_TRUE(tool_description(ToolName::JudgeEval)
                  .starts_with("Evaluate a state against typed questions using the " +
                               std::string(service_texts::kJudgeServiceName) + " (" + *judge_host +
                               "). Ask one noul"));
  // The length is in bytes: 16 for "Audit the daemon", 3 for each arrow, and 5 each for "spool"
  // and "Inbox" make 32.
  EXPECT_EQ(tool_description(ToolName::InboxAudit).substr(0, 32),
            "Audit the daemon\xE2\x86\x92spool\xE2\x86\x92Inbox");
  EXPECT_EQ(
      tool_description(ToolName::BrowserSnapshot),
      "Semantic accessibility snapshot with [ref=eN, loc=\xE2\x80\xA6] (interactive default)");
}

TEST(TrimWordPunctuation, RemovesQuotingAndClosingMarksAtTheEndsOnly) {
  struct Case {
    std::string_view word;
    std::string_view expected;
  };
  // Closing brackets go but opening ones stay, and a full stop, exclamation mark, semicolon or
  // colon is kept, while the ideographic full stop is removed. Marks within the word are
  // untouched, as in "a,b?". The full-width comma literal is split before "draw" because d is a
  // hex digit and would join the escape.
  const Case cases[] = {
      {"\"draw\",", "draw"},
      {"draw\xE3\x80\x82", "draw"},  // ideographic full stop
      {"\xEF\xBC\x8C"
       "draw\xEF\xBC\x8C",
       "draw"},  // full-width commas
      {"(draw)", "(draw"},
      {"[draw]", "[draw"},
      {"a,b?", "a,b"},
      {"'\"),?]", ""},
      {"draw.", "draw."},
      {"draw!;:", "draw!;:"},
      {"", ""},
      {"\xEF\xBC", "\xEF\xBC"},  // a cut-off character is not a delimiter
  };
  for (const Case& c : cases) EXPECT_EQ(trim_word_punctuation(c.word), c.expected) << c.word;
}

}  // namespace
}  // namespace zelk::tools

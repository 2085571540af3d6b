/*
 * Checks the list of tool definitions built for a conversation mode: which entries it holds, in
 * what order, and the exact JSON they become. Expected lists are written as runs of tool indices
 * that names() turns into wire names, and catalogue_names() reads the real ones out of
 * build_tool_definitions(). The runs therefore depend on the numbering of the tools, and
 * renumbering them means rewriting the runs. The later tests look up single entries by name and
 * compare their bytes, then check the shape of the parameters across the whole list.
 */
#include "tools/catalogue.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "json/text_parser.h"
#include "tools/schema.h"

namespace zelk::tools {
namespace {

using conversation::ConversationMode;
using Json = nlohmann::json;

// The lookup is on a const value, so both keys must be present: const indexing does not create a
// missing member.
std::string name_of(const Json& entry) {
  return entry["function"]["name"].get<std::string>();
}

// Expected order as runs of tool indices; -1 stands for the official web-search entry.
std::vector<std::string> names(std::initializer_list<std::pair<int, int>> runs) {
  // Both ends of a run are included, so {15, 32} stands for 18 names and {83, 83} for one. A
  // negative first number is tested before any index is converted.
  std::vector<std::string> out;
  for (auto [first, last] : runs) {
    if (first < 0) {
      out.emplace_back(kOfficialWebSearchName);
      continue;
    }
    for (int i = first; i <= last; ++i) {
      // The result is dereferenced unchecked, so a run must stay within the existing tool indices.
      out.emplace_back(tool_name_as_str(*tool_from_index(static_cast<std::size_t>(i))));
    }
  }
  return out;
}

// Order and duplicates are kept as they come, which the comparisons with the expected lists rely
// on.
std::vector<std::string> catalogue_names(ConversationMode mode) {
  std::vector<std::string> out;
  for (const Json& e : build_tool_definitions(mode)) out.push_back(name_of(e));
  return out;
}

// Returns a reference into the caller's list, so the list must outlive it. The tests keep the list
// in a local variable for this reason.
const Json& entry_named(const std::vector<Json>& list, std::string_view name) {
  for (const Json& e : list) {
    if (name_of(e) == name) return e;
  }
  // Static, so that the reference returned after a failed lookup stays valid. The failure is
  // recorded without ending the test.
  static const Json none;
  ADD_FAILURE() << "no entry " << name;
  return none;
}

TEST(ToolCatalogue, OpenModesOfferEveryToolOnceInCatalogueOrder) {
  // The runs cover indices 0 to 129 once each, and the official entry makes 131. The order is not
  // numeric: 101 stands before 100, and 129 between 109 and 110.
  const std::vector<std::string> expected = names({
      {15, 32},   {67, 73},   {78, 82},   {87, 92},   {98, 99}, {101, 101}, {100, 100}, {-1, -1},
      {83, 83},   {0, 14},    {33, 52},   {63, 66},   {53, 62}, {102, 109}, {129, 129}, {110, 115},
      {119, 119}, {121, 128}, {120, 120}, {116, 118}, {74, 77}, {84, 86},   {93, 97},
  });
  ASSERT_EQ(expected.size(), 131u);
  for (ConversationMode mode :
       {ConversationMode::Chat, ConversationMode::Agent, ConversationMode::Execute}) {
    const std::vector<std::string> actual = catalogue_names(mode);
    EXPECT_EQ(actual, expected);
    // Matching the expected list would not reveal a name repeated in both, so distinct names are
    // counted as well.
    EXPECT_EQ(std::set<std::string>(actual.begin(), actual.end()).size(), 131u);
  }
}

TEST(ToolCatalogue, PlanModeOffersTheReadOnlyToolsAndTheTwoBuiltEntries) {
  // These runs hold 43 tools, and the official entry makes 44. They keep the relative order of the
  // open modes: 100 follows 99 directly here because 101 is left out.
  const std::vector<std::string> expected = names({
      {15, 17}, {21, 23}, {25, 25},  {31, 31}, {68, 68}, {71, 71}, {78, 80},
      {82, 82}, {87, 89}, {98, 100}, {-1, -1}, {83, 83}, {0, 0},   {3, 5},
      {9, 9},   {33, 33}, {35, 43},  {74, 75}, {77, 77}, {84, 86}, {93, 93},
  });
  ASSERT_EQ(expected.size(), 44u);
  EXPECT_EQ(catalogue_names(ConversationMode::Plan), expected);
}

TEST(ToolCatalogue, TheToolsSwitchOffGivesNoCatalogue) {
  for (ConversationMode mode : {ConversationMode::Chat, ConversationMode::Agent,
                                ConversationMode::Plan, ConversationMode::Execute}) {
    // Switched off, the result is empty in the sense of no value at all, which differs from a
    // catalogue with no entries.
    EXPECT_FALSE(build_tool_catalog(false, mode));
    const auto on = build_tool_catalog(true, mode);
    ASSERT_TRUE(on);
    EXPECT_EQ(on->size(), mode == ConversationMode::Plan ? 44u : 131u);
  }
}

// Keys come out sorted, so "function" precedes "type", but arrays keep their own order. The raw
// strings need the delimiter j because some descriptions end in a parenthesis right before a
// quote, which would close a plain raw string.
TEST(ToolCatalogue, EntriesSerialiseByteForByte) {
  const std::vector<Json> list = build_tool_definitions(ConversationMode::Agent);
  EXPECT_EQ(zelk::json::dump_compact(entry_named(list, "zelk_web_search")),
            R"j({"function":{"description":"Search the public web. When membership is signed )j"
            R"j(in, host prefers Morvek Official Search (morvek-2.1-search); otherwise )j"
            R"j(DuckDuckGo. Returns sources JSON for DuvuvEvediz cards.","name":)j"
            R"j("zelk_web_search","parameters":{"additionalProperties":true,"properties":)j"
            R"j({"input":{"description":"Primary tool argument (path, command, query, etc.)",)j"
            R"j("type":"string"}},"type":"object"}},"type":"function"})j");
  // Written with ordinary escapes because the middle dot is given by its bytes, and a raw string
  // would not interpret them.
  EXPECT_EQ(zelk::json::dump_compact(entry_named(list, "mcp__morvek__web_search")),
            "{\"function\":{\"description\":\"[MCP morvek \xC2\xB7 Official] Search the public "
            "web via Morvek Official Search (morvek-2.1-search). Prefer when membership is "
            "signed in; host falls back to DuckDuckGo.\",\"name\":\"mcp__morvek__web_search\","
            "\"parameters\":{\"additionalProperties\":true,\"properties\":{\"query\":"
            "{\"description\":\"Natural-language search query\",\"type\":\"string\"}},"
            "\"required\":[\"query\"],\"type\":\"object\"}},\"type\":\"function\"}");
  // A tool without arguments still carries an empty `required` list, while zelk_web_search above
  // has none at all.
  EXPECT_EQ(zelk::json::dump_compact(entry_named(list, "zelk_browser_tabs")),
            R"j({"function":{"description":"List tabs in the linked agent browser (surface )j"
            R"j(list, not an external Chrome).","name":"zelk_browser_tabs","parameters":)j"
            R"j({"additionalProperties":true,"properties":{},"required":[],"type":"object"}},)j"
            R"j("type":"function"})j");
  EXPECT_EQ(zelk::json::dump_compact(entry_named(list, "zelk_edit_file")["function"]["parameters"]),
            R"j({"additionalProperties":true,"properties":{"new_string":{"description":)j"
            R"j("Replacement text","type":"string"},"old_string":{"description":)j"
            R"j("Exact text to replace","type":"string"},"path":{"description":)j"
            R"j("Workspace-relative or absolute file path","type":"string"},"replace_all":)j"
            R"j({"description":"Replace every occurrence (default false)","type":"boolean"}},)j"
            R"j("required":["path","old_string","new_string"],"type":"object"})j");
  const std::string image = zelk::json::dump_compact(entry_named(list, "zelk_generate_image"));
  // The literal is split after the dash because a hex escape takes in every hex digit that
  // follows, and the 4 would become part of it.
  EXPECT_NE(image.find("\"n\":{\"description\":\"Number of images 1\xE2\x80\x93"
                       "4 (default 1)\",\"type\":\"integer\"}"),
            std::string::npos)
      << image;
  EXPECT_NE(image.find("\"required\":[\"prompt\"]"), std::string::npos) << image;
  EXPECT_NE(image.find("\xE6\x96\x87\xE7\x94\x9F\xE5\x9B\xBE"), std::string::npos) << image;
}

TEST(ToolCatalogue, OnlyBuiltEntriesCarryARequiredListAndAllAllowMoreMembers) {
  for (const Json& e : build_tool_definitions(ConversationMode::Chat)) {
    const std::string name = name_of(e);
    const Json& parameters = e["function"]["parameters"];
    EXPECT_EQ(parameters["additionalProperties"], true) << name;
    EXPECT_EQ(parameters["type"], "object") << name;
    const auto tool = parse_tool_name(name);
    ASSERT_TRUE(tool) << name;
    // The official entry is tested by name because its name parses to the same tool as
    // zelk_web_search, whose own entry is not a built one.
    const bool built = name == kOfficialWebSearchName || *tool == ToolName::GenerateImage ||
                       tool_parameters_schema(*tool).has_value();
    EXPECT_EQ(parameters.contains("required"), built) << name;
    // The four members are additionalProperties, properties, required and type. An entry that is
    // not built lacks `required`, which leaves three.
    EXPECT_EQ(parameters.size(), built ? 4u : 3u) << name;
    if (!built) {
      // Such an entry has a single property, as the `input` of zelk_web_search shows above.
      EXPECT_EQ(parameters["properties"].size(), 1u) << name;
    }
  }
}

}  // namespace
}  // namespace zelk::tools

// The ask-user marker in a tool output and the option lists of a question.
#include "agent_state/ask_user.h"

#include <gtest/gtest.h>

namespace zelk::agent_state {
namespace {

using nlohmann::json;

// A tool output counts as a question only if the whole text is one JSON object, so a file or a
// list that merely contains the marker does not stop for the user.
TEST(AskUserMarker, OnlyAWholeObjectWithTheFlagTrueAndAPromptAsks) {
  struct Case {
    std::string output;
    bool asks;
  };
  // Blanks around the object are accepted, but text before it is not. The flag must be the JSON
  // value true, not the text "true", and the prompt must be a text that is not blank.
  const Case cases[] = {
      {R"(  {"__zelk_ask_user":true,"prompt":" Pick "}  )", true},
      {R"({"__zelk_ask_user":"true","prompt":"Pick"})", false},
      {R"({"__zelk_ask_user":false,"prompt":"Pick"})", false},
      {R"({"__zelk_ask_user":true,"prompt":"   "})", false},
      {R"({"__zelk_ask_user":true,"prompt":3})", false},
      {R"({"__zelk_ask_user":true})", false},
      {R"(file text: {"__zelk_ask_user":true,"prompt":"Pick"})", false},
      {R"([{"__zelk_ask_user":true,"prompt":"Pick"}])", false},
      {"plain output", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_ask_user_marker(c.output).has_value(), c.asks) << c.output;
  }
  // "yes" and "no" are not JSON booleans, so both flags take their defaults: one choice only, free
  // text allowed. Absent options become an empty array.
  auto request = parse_ask_user_marker(
      R"({"__zelk_ask_user":true,"prompt":" Pick ","multi_select":"yes","allow_free_text":"no"})");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->prompt, "Pick");
  EXPECT_EQ(request->options, json::array());
  EXPECT_FALSE(request->multi_select);
  EXPECT_TRUE(request->allow_free_text);
  request = parse_ask_user_marker(
      R"({"__zelk_ask_user":true,"prompt":"P","multi_select":true,"allow_free_text":false,"options":"a|b"})");
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->multi_select);
  EXPECT_FALSE(request->allow_free_text);
  // The options are handed on as received; splitting "a|b" is left to normalize_ask_user_options.
  EXPECT_EQ(request->options, "a|b");
}

// A made-up id uses the entry's place in the input, with skipped entries counted. "a\n\n|b|"
// splits into a, two empty parts, b and a last empty part, so b is opt-4.
TEST(AskUserOptions, TextsArraysAndObjectsBecomeNumberedOptions) {
  using Options = std::vector<AskUserOption>;
  struct Case {
    json options;
    Options expected;
  };
  // The first key present decides, even with a wrong type: label 3 drops the entry although it has
  // a title, and description 5 gives an empty description although there is a detail. Labels and
  // ids are trimmed and a blank id is replaced by the number, while a detail keeps its spaces. A
  // lone object or a number gives no options.
  const Case cases[] = {
      {json::array({"A", "", "B"}), {{"opt-1", "A", ""}, {"opt-3", "B", ""}}},
      {"Red; Green|Blue", {{"opt-1", "Red", ""}, {"opt-2", "Green", ""}, {"opt-3", "Blue", ""}}},
      {"a\n\n|b|", {{"opt-1", "a", ""}, {"opt-4", "b", ""}}},
      {json::array({{{"title", "X"}, {"id", "  "}}}), {{"opt-1", "X", ""}}},
      {json::array({{{"label", 3}, {"title", "X"}}}), {}},
      {json::array({{{"text", " T "}, {"id", " k "}, {"detail", " d "}}}), {{"k", "T", " d "}}},
      {json::array({{{"label", "L"}, {"description", 5}, {"detail", "ignored"}}}),
       {{"opt-1", "L", ""}}},
      {json::array({1, nullptr, "C"}), {{"opt-3", "C", ""}}},
      {json::object({{"label", "solo"}}), {}},
      {42, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_ask_user_options(c.options), c.expected) << c.options.dump();
  }
  // The JSON library sorts object keys by default, so the text is alphabetical whatever the order
  // the fields were set in.
  EXPECT_EQ(ask_user_option_to_json({"opt-1", "A", ""}).dump(),
            R"({"description":"","id":"opt-1","label":"A"})");
}

}  // namespace
}  // namespace zelk::agent_state

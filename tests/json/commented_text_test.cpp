// JSON with comments and trailing commas, as editors write their settings files.
#include "json/commented_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zelk::json {
namespace {

TEST(CommentedText, CommentsAndTrailingCommasGoStringsStay) {
  const std::pair<std::string, std::string> cases[] = {
      {"// Place your key bindings in this file\n[{\"key\":\"ctrl+b\",},]",
       R"([{"key":"ctrl+b"}])"},
      {"{\"a\":1, // one\n \"b\":[1,2,], /* two */}", R"({"a":1,"b":[1,2]})"},
      {"/* a\n block */ [1 /* in */, 2 ]", "[1,2]"},
      {"[1] // no line feed after", "[1]"},
      {"[1]/**/", "[1]"},
      {R"({"url":"http://x//y","c":"/* no */","t":",]"})",
       R"({"c":"/* no */","t":",]","url":"http://x//y"})"},
      {R"({"q":"a\"//b\\",})", R"({"q":"a\"//b\\"})"},
      {"[[],{},]", "[[],{}]"},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = parse_commented_text(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().to_string();
    EXPECT_EQ(parsed->dump(), expected) << text;
  }
}

TEST(CommentedText, WhatIsStillNoJsonFailsWhereItStands) {
  for (std::string text :
       {"[,]", "[1,,]", "{\"a\":1,,}", "{\"a\":,}", "{,}", "[1] /* open", "/ [1]", "[1] ,", ","}) {
    EXPECT_FALSE(parse_commented_text(text)) << text;
  }
  // Blanking keeps every byte in place, so a fault is reported where it is in the file.
  const auto fault = parse_commented_text("// c\n[1, /* x */ 2,,]");
  ASSERT_FALSE(fault);
  EXPECT_EQ(fault.error().line, 2u);
  EXPECT_EQ(fault.error().to_string(), "expected value at line 2 column 15");
  EXPECT_EQ(blank_comments_and_trailing_commas("[1,/*\n*/]//x"), "[1   \n  ]   ");
}

}  // namespace
}  // namespace zelk::json

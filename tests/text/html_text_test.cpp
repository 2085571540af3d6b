#include "text/html_text.h"

#include <gtest/gtest.h>

#include "text/utf8.h"

namespace zelk::text {
namespace {

TEST(StripHtmlForDocs, TagsCommentsScriptsAndStylesBecomeSingleSpaces) {
  const struct {
    std::string_view html;
    std::string_view text;
  } cases[] = {
      {"one  <b>two</b>", "one two"},
      {"<html><body>\n  <p>Hello,</p>\n<p>world</p></body></html>", "Hello, world"},
      {"<script>var a = 1;</script>", ""},
      {"a<SCRIPT type=x>hidden()</Script>b", "a b"},
      {"a<style>p{color:red}</style>b<!-- note -->c", "a b c"},
      // Without its closing tag a script is only its own tag; its text is then copied.
      {"a<script>shown()", "a shown()"},
      {"a<!-- never closed >b", "a b"},
      {"x &amp; y", "x &amp; y"},
      {"text <unfinished", "text"},
      {"caf\xC3\xA9\xE3\x80\x80"
       "bar",
       "caf\xC3\xA9 bar"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_html_for_docs(c.html, 6000), c.text) << c.html;
}

TEST(StripHtmlForDocs, StopsAtTheCharacterLimit) {
  std::string page;
  for (int i = 0; i < 200; ++i) page += "<p>w\xC3\xA9rd</p> ";
  for (std::size_t limit : {1u, 10u, 11u, 57u}) {
    EXPECT_LE(count_chars(strip_html_for_docs(page, limit)), limit) << limit;
  }
  // The leading tag's space counts toward the limit and is then trimmed.
  EXPECT_EQ(strip_html_for_docs(page, 10), "w\xC3\xA9rd w\xC3\xA9rd");
}

TEST(StripHtmlForDocs, ManyUnclosedScriptTagsDoNotStall) {
  // Each tag falls back to its own ">"; the text between them survives.
  std::string page;
  for (int i = 0; i < 20000; ++i) page += "<script>x";
  const std::string text = strip_html_for_docs(page, 1000000);
  EXPECT_EQ(count_chars(text), 20000u * 2 - 1);
}

}  // namespace
}  // namespace zelk::text

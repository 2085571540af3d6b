#include "browser/html_document.h"

#include <gtest/gtest.h>

#include <random>

#include "text/ascii.h"

namespace zelk::browser {
namespace {

TEST(HtmlDocument, SelectorsParseIntoTheirParts) {
  struct Case {
    const char* text;
    std::string tag;
    std::optional<std::string> id, css_class;
    std::optional<std::pair<std::string, std::string>> attr;
  };
  const Case cases[] = {
      {"button.primary", "button", {}, "primary", {}},
      {"#save", "", "save", {}, {}},
      {"input[name=\"q\"]", "input", {}, {}, std::pair{std::string("name"), std::string("q")}},
      {"[data-testid='x']", "", {}, {}, std::pair{std::string("data-testid"), std::string("x")}},
      {"a.b.c", "a", {}, "b.c", {}},
      {"div#a.b[role=x]", "div#a.b", {}, {}, std::pair{std::string("role"), std::string("x")}},
      {"  p  ", "p", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SimpleSelector s = parse_simple_selector(c.text);
    EXPECT_EQ(s.tag, c.tag) << c.text;
    EXPECT_EQ(s.id, c.id) << c.text;
    EXPECT_EQ(s.css_class, c.css_class) << c.text;
    EXPECT_EQ(s.attr, c.attr) << c.text;
  }
}

TEST(HtmlDocument, MatchingIsASubstringTestOnTheStartTag) {
  // An id test also finds data-testid; a class in the middle of a list does not match.
  EXPECT_EQ(select_elements(R"(<a data-testid="x">go</a>)", "#x"), "go");
  const char* three = R"(<div class="a b c">abc</div>)";
  EXPECT_EQ(select_elements(three, ".a"), "abc");
  EXPECT_EQ(select_elements(three, ".c"), "abc");
  EXPECT_EQ(select_elements(three, ".b"), "");
  // A void element counts as found; an empty element's content is empty, as not found.
  EXPECT_EQ(select_elements(R"(<input id="q">)", "#q"), "\u200B");
  EXPECT_EQ(select_elements(R"(<p id="q"></p>)", "#q"), "");
  // The outer div ends at the first closing div.
  EXPECT_EQ(select_elements("<div id=o><div>in</div>tail</div>", "div[id=o]"), "");
  EXPECT_EQ(select_elements(R"(<div id="o"><div>in</div>tail</div>)", "#o"), "<div>in");
  EXPECT_EQ(select_elements("<LI>One</li><li>Two</LI>", "li"), "One\nTwo");
  EXPECT_EQ(select_elements(R"(<div id="a" class="b" role="x">z</div>)", "div#a.b[role=x]"), "");
}

TEST(HtmlDocument, SettingAnAttributeEditsOnlyTheFirstMatchingTag) {
  struct Case {
    const char* html;
    const char* selector;
    const char* name;
    const char* value;
    const char* expected;
  };
  const Case cases[] = {
      {R"(<img src="a.png"/>)", "img", "alt", "x", R"(<img src="a.png" alt="x"/>)"},
      {"<br/>", "br", "alt", "x", R"(<br alt="x"/>)"},
      {"<input value=old id=q>", "input", "value", "a\"<b>",
       R"(<input value="a&quot;&lt;b&gt;" id=q>)"},
      {R"(<p data-id="1">x</p>)", "p", "id", "2", R"(<p data-id="1" id="2">x</p>)"},
      {R"(<INPUT Value='a'><input value="b">)", "input", "value", "z",
       R"(<INPUT value="z"><input value="b">)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(set_element_attribute(c.html, c.selector, c.name, c.value), c.expected) << c.html;
  }
  EXPECT_EQ(set_element_attribute("<p>x</p>", "#none", "value", "v"), std::nullopt);
  EXPECT_EQ(get_element_attribute(R"(<a id="l" href="/x">)", "#l", "href"), "/x");
  EXPECT_EQ(get_element_attribute(R"(<a id="l">)", "#l", "href"), "");
}

TEST(HtmlDocument, VisibleTextDropsScriptsStylesAndTags) {
  EXPECT_EQ(html_to_text("<p>Hello</p><script>if (a < b) x();</script>world"), "Hello world");
  EXPECT_EQ(html_to_text("<style>p{}</style><b>bold</b>\n\t text"), "bold text");
  EXPECT_EQ(html_to_text("a &amp; b"), "a &amp; b");
  // Unicode white space separates words too; a character cut short reads as U+FFFD.
  EXPECT_EQ(html_to_text("\u00A0a\u00A0b\u3000c\u2028"), "a b c");
  EXPECT_EQ(html_to_text("<p>ok \xE2\x80"), "ok \uFFFD");
  EXPECT_EQ(extract_html_title("<TITLE>  Home </TITLE>"), "Home");
  EXPECT_EQ(extract_html_title("<title>   </title>"), std::nullopt);
  EXPECT_EQ(extract_html_title("<html>no title</html>"), std::nullopt);
  // Multi-byte letters before a tag keep every position valid.
  EXPECT_EQ(select_elements("İİİ<b id=\"k\">Ğ</b>", "#k"), "Ğ");
  EXPECT_EQ(html_to_text("İ<i>x</i>"), "İ x");
}

// Runs of ASCII white space become one space and none stay at the ends, whatever the
// words' lengths and wherever the runs fall: texts drawn at random from a fixed seed,
// each against its own words joined by single spaces, whole and cut by tags.
TEST(HtmlDocument, WhiteSpaceCollapsesLikeTheWordsJoined) {
  const auto words_joined = [](std::string_view text) {
    std::string out;
    for (std::string_view word : text::split_ascii_words(text)) {
      if (!out.empty()) out += ' ';
      out += word;
    }
    return out;
  };
  std::mt19937 random(7);
  const std::string alphabet = "ab  \t\n\r\f";
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (auto n = random() % 40; n > 0; --n) text += alphabet[random() % alphabet.size()];
    ASSERT_EQ(collapse_white_space(text), words_joined(text)) << '"' << text << '"';
    // A tag reads as white space between the text on either side of it.
    const std::size_t cut = random() % (text.size() + 1);
    const std::string tagged = text.substr(0, cut) + "<br>" + text.substr(cut);
    const std::string split = text.substr(0, cut) + " " + text.substr(cut);
    ASSERT_EQ(html_to_text(tagged), words_joined(split))
        << '"' << tagged << '"';
  }
}

TEST(HtmlDocument, AttributeLookups) {
  EXPECT_EQ(tag_attribute(R"(input TYPE="Text" name=q)", "type"), "Text");
  EXPECT_EQ(tag_attribute("input name=q/", "name"), "q");
  EXPECT_EQ(tag_attribute(R"(input name="q)", "name"), std::nullopt);
  EXPECT_EQ(tag_attribute("input name =q", "name"), std::nullopt);
  EXPECT_EQ(quoted_tag_attribute(R"(<x id="" id='b'>)", "id"), "b");
  EXPECT_EQ(quoted_tag_attribute(R"(<x id="open)", "id"), "open");
  EXPECT_EQ(escape_css_string(R"(a"b\c)"), R"(a\"b\\c)");
}

}  // namespace
}  // namespace zelk::browser

/*
 * Checks how HTML becomes a text listing in which each element has a reference such as e1 and a
 * locator, and how a controller resolves those references later. Most tests hand markup straight
 * to the parser. The last one goes through loaded pages, because references belong to the latest
 * snapshot and not to the page on show.
 */
#include "browser/snapshot.h"

#include <gtest/gtest.h>

#include "page_server.h"

namespace zelk::browser {
namespace {

TEST(Snapshot, ListsWhatAUserCanActOn) {
  PageSnapshot snap = parse_html_snapshot(
      R"(<a href='/cart'>Cart</a><button id="buy">Buy now</button>)", "Shop", "http://s/", true);
  EXPECT_EQ(snap.snapshot,
            "- document \"Shop\"\n"
            "  - link \"Cart\" [ref=e1, loc=a[href='/cart']]\n"
            "  - button \"Buy now\" [ref=e2, loc=#buy]");
  // The stored locator keeps double quotes, while the listing above shows the same locator with
  // single ones.
  EXPECT_EQ(snap.refs.at("e1").loc, "a[href=\"/cart\"]");
  EXPECT_EQ(snap.refs.at("e2").name, "Buy now");
  // A blank title falls back to "page", and a plain div is not listed.
  EXPECT_EQ(parse_html_snapshot("<div>x</div>", " ", "u", true).snapshot,
            "- document \"page\"\n- (empty)");
}

TEST(Snapshot, RolesNamesAndLocatorsFollowTheTagText) {
  struct Case {
    const char* html;
    bool interactive;
    const char* lines;  // the listing without its header
  };
  // Matching works on the text of a tag, so "href" inside a class value is enough to list a link,
  // and a button inside an HTML comment still counts. Two buttons sharing the locator "button"
  // give one line. A name stops at the next tag, which leaves the button wrapping a span nameless,
  // while a checkbox takes the text that follows it.
  const Case cases[] = {
      {"<a>plain</a><a class=\"href-less\">x</a>", true,
       "  - link \"x\" [ref=e1, loc=a.href-less]"},
      {"<button>A</button><button>B</button>", true, "  - button \"A\" [ref=e1, loc=button]"},
      {"<button data-testid=\"buy\">B</button>", true, "  - button \"B\" [ref=e1, loc=#buy]"},
      {"<input type=hidden name=h><div>d</div><div role=\"button\" class=\"x y\">R</div>", true,
       "  - button \"R\" [ref=e1, loc=div.x]"},
      {"<div data-role=\"button\">D</div>", true, "  - button \"D\" [ref=e1, loc=div]"},
      {"<h2>Title</h2><li>Item</li>", true, "- (empty)"},
      {"<h2>Title</h2><li>Item</li>", false,
       "  - heading \"Title\" [ref=e1, loc=h2]\n  - listitem \"Item\" [ref=e2, loc=li]"},
      {"<input placeholder=\"Search\" value=\"abc\" name=a><input title=\"\" value=\"abc\" name=b>",
       true,
       "  - textbox \"Search\" [ref=e1, loc=input[name='a']]\n  - textbox [ref=e2, "
       "loc=input[name='b']]"},
      {"<input type=\"checkbox\" id=r>Remember me<br/>", true,
       "  - checkbox \"Remember me\" [ref=e1, loc=#r]"},
      {"<!-- <button id=c>C</button> -->", true, "  - button \"C\" [ref=e1, loc=#c]"},
      {"<button id=q>Say \"hi\"</button>", true, "  - button \"Say 'hi'\" [ref=e1, loc=#q]"},
      {"<button><span>OK</span></button>", true, "  - button [ref=e1, loc=button]"},
  };
  for (const auto& c : cases) {
    std::string snap = parse_html_snapshot(c.html, "T", "u", c.interactive).snapshot;
    // Cutting after the first newline drops the header. There is one to find even without
    // elements, since "- (empty)" follows on its own line.
    EXPECT_EQ(snap.substr(snap.find('\n') + 1), c.lines) << c.html;
  }
  auto quoted = parse_html_snapshot("<button id=q>Say \"hi\"</button>", "", "u", true);
  EXPECT_EQ(quoted.refs.at("e1").name, "Say \"hi\"");
}

TEST(Snapshot, NamesAndListingAreBounded) {
  std::string long_name(130, 'n');
  EXPECT_EQ(normalize_accessible_name("  a \n b  "), "a b");
  EXPECT_EQ(normalize_accessible_name(long_name), std::string(120, 'n'));
  std::string many;
  // Distinct ids keep the locators apart. Repeated ones would collapse into a single entry and
  // never reach the limit of 200.
  for (int i = 0; i < 205; ++i) many += "<button id=b" + std::to_string(i) + ">x</button>";
  PageSnapshot snap = parse_html_snapshot(many, "T", "u", true);
  EXPECT_EQ(snap.refs.size(), 200u);
  EXPECT_TRUE(snap.refs.contains("e200"));
  EXPECT_FALSE(snap.refs.contains("e201"));
}

TEST(Snapshot, ReplacesTheReferencesOfTheLastSnapshot) {
  testing::PageServer server;
  BrowserPageController page;
  EXPECT_EQ(page.snapshot(true).error().display(), "Navigation error: no page loaded");
  server.load(page, "<button id=one>1</button><button id=two>2</button>");
  ASSERT_TRUE(page.snapshot(true));
  EXPECT_EQ(*page.resolve_element_target("e2"), "#two");
  // Navigation keeps the references; the next snapshot replaces them.
  server.load(page, "<a href=\"/x\">x</a>");
  EXPECT_EQ(*page.resolve_element_target("e2"), "#two");
  ASSERT_TRUE(page.snapshot(true));
  // The new page has one element, so e2 must stop resolving rather than still lead to "#two".
  EXPECT_FALSE(page.resolve_element_target("e2"));
  EXPECT_EQ(*page.resolve_element_target("e1"), "a[href=\"/x\"]");
}

}  // namespace
}  // namespace zelk::browser

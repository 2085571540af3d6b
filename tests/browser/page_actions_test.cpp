/*
 * Exercises BrowserPageController on pages that a PageServer loads into it: finding a target,
 * editing it, searching the text and running the few script forms it knows. Most checks load some
 * HTML, call the controller and compare the outcome as one string, either the value or the error's
 * wording. Edits show up as attributes in the cached page's HTML, which html() reads afresh.
 * References such as e1 need a snapshot first; selectors do not.
 */
#include <gtest/gtest.h>

#include "browser/page_controller.h"
#include "page_server.h"

namespace zelk::browser {
namespace {

using testing::PageServer;

template <typename T>
std::string outcome(const BridgeResult<T>& r) {
  if (!r) return r.error().display();
  // The constexpr branch keeps the first return out of instances whose value is no string, where
  // it need not compile; for those just the success is reported.
  if constexpr (std::is_same_v<T, std::string>) {
    return *r;
  } else {
    return "ok";
  }
}

class PageActions : public ::testing::Test {
 protected:
  void load(const std::string& html) { server_.load(page_, html); }
  // Needs a loaded page, since the result of cached_page() is dereferenced at once.
  std::string html() { return page_.cached_page()->html; }
  PageServer server_;
  BrowserPageController page_;
};

TEST_F(PageActions, TargetsAreReferencesOrSelectors) {
  load(R"(<a href="/cart">Cart</a>)");
  for (const char* t : {"e12", "@e12", "12", "@12"}) {
    EXPECT_EQ(outcome(page_.resolve_element_target(t)),
              std::string("Automation error: Element reference not found: ") + t +
                  " (run snapshot first)");
  }
  for (const char* t : {"#e12", "button", "@foo"}) {
    // Nothing on the page matches these, yet they come back as given: looking for the element is
    // left to the action, as the click on #nothing shows below.
    EXPECT_EQ(outcome(page_.resolve_element_target(t)), t);
  }
  EXPECT_EQ(outcome(page_.resolve_element_target("  ")),
            "Automation error: selector cannot be empty");
  // Gives the link the number 1; with or without e and @, that number then resolves to a selector
  // built from its href.
  ASSERT_TRUE(page_.snapshot(true));
  EXPECT_EQ(outcome(page_.resolve_element_target(" 1 ")), "a[href=\"/cart\"]");
  EXPECT_EQ(outcome(page_.resolve_element_target("@e1")), "a[href=\"/cart\"]");
  EXPECT_EQ(outcome(page_.click("e1")), "ok");
  EXPECT_EQ(outcome(page_.click("#nothing")), "Automation error: selector not found: #nothing");
}

TEST_F(PageActions, LocatorKinds) {
  load(
      R"(<button data-testid="save-btn">Save</button><input placeholder="a&quot;b"><img alt="logo">)");
  EXPECT_EQ(outcome(page_.resolve_locator(" TestID ", "save-btn")), "[data-testid=\"save-btn\"]");
  EXPECT_EQ(outcome(page_.resolve_locator("alt", "logo")), "[alt=\"logo\"]");
  // The id test of the found element also matches inside data-testid.
  EXPECT_EQ(outcome(page_.resolve_locator("role_text", "button:Save")), "#save-btn");
  EXPECT_EQ(outcome(page_.resolve_locator("role_text", "button")),
            "Automation error: role_text locator expects 'role=text' (e.g. button=Save)");
  EXPECT_EQ(outcome(page_.resolve_locator("XPath", "//a")),
            "Automation error: unknown locator kind 'xpath' "
            "(use css|testid|placeholder|label|role|text|title|alt|role_text)");
  EXPECT_EQ(outcome(page_.resolve_locator("css", " #none ")),
            "Automation error: locator not found: css=#none \u2192 #none");
  EXPECT_EQ(outcome(page_.resolve_locator("title", "Help")),
            "Automation error: locator not found: title=Help");
  EXPECT_EQ(outcome(page_.resolve_locator("testid", "a\"b")),
            "Automation error: locator not found: testid=a\"b");
  EXPECT_EQ(outcome(page_.resolve_locator("css", " ")),
            "Automation error: locator value cannot be empty");
  BrowserPageController empty;
  EXPECT_EQ(outcome(empty.resolve_locator("css", "a")), "Navigation error: no page loaded");
}

TEST_F(PageActions, EditsWriteOneAttributeAndKeepTextInStep) {
  load(
      R"(<title>T</title><input id="q" value="a"><input class="search"><select id="s"></select><button id="b">Go</button>)");
  // type appends to the present value, a plus b giving ab; the next input has no value, which
  // counts as empty, so it gets b alone.
  EXPECT_EQ(outcome(page_.type("css", "#q", "b")), "#q");
  EXPECT_NE(html().find(R"(id="q" value="ab")"), std::string::npos);
  EXPECT_EQ(outcome(page_.type("css", "input.search", "b")), "input.search");
  EXPECT_NE(html().find(R"(<input class="search" value="b">)"), std::string::npos);
  // fill refuses an empty string but keeps a lone space; select trims first, so a space is refused
  // and " two " is stored as two.
  EXPECT_EQ(outcome(page_.fill("#q", " ")), "ok");
  EXPECT_NE(html().find(R"(value=" ")"), std::string::npos);
  EXPECT_EQ(outcome(page_.fill("#q", "")), "Automation error: fill value cannot be empty");
  EXPECT_EQ(outcome(page_.select("#s", " ")), "Automation error: select value cannot be empty");
  EXPECT_EQ(outcome(page_.select("#s", " two ")), "ok");
  EXPECT_NE(html().find(R"(<select id="s" value="two">)"), std::string::npos);
  EXPECT_EQ(outcome(page_.press("css", "#b", "ENTER")), "#b");
  // The second press replaces the first key and is trimmed, so the button ends with Tab alone;
  // hover then adds its own attribute after it.
  EXPECT_EQ(outcome(page_.press("css", "#b", " Tab ")), "#b");
  EXPECT_EQ(outcome(page_.hover("text", "go")), "#b");
  EXPECT_NE(html().find(R"(<button id="b" data-zelk-key="Tab" data-zelk-hover="1">)"),
            std::string::npos);
  EXPECT_EQ(outcome(page_.fill("#missing", "x")), "Automation error: selector not found: #missing");
  // Edits stay with their entry across back and forward.
  ASSERT_TRUE(page_.navigate("http://next.test/"));
  (void)page_.go_back();
  EXPECT_NE(html().find(R"(value="two")"), std::string::npos);
}

TEST_F(PageActions, FindTextAndScripts) {
  load(R"(<title>Straße</title><p id="p" data-k="v">Grüße AUS Berlin</p>)");
  EXPECT_EQ(*page_.find_text("aus"), (std::vector<std::string>{"Straße Grüße AUS Berlin"}));
  // Case is folded letter by letter: ß does not match SS, while Ü matches ü, so the next search
  // succeeds and returns the text in its own case.
  EXPECT_EQ(*page_.find_text("GRÜSSE"), std::vector<std::string>{});
  EXPECT_EQ(*page_.find_text("GRÜßE"), (std::vector<std::string>{"Straße Grüße AUS Berlin"}));
  EXPECT_EQ(outcome(page_.find_text(" ")), "Automation error: find text cannot be empty");
  struct Case {
    const char* script;
    std::string expected;
  };
  // The first six scripts are understood, a missing attribute giving an empty string. The two
  // other document expressions fall back to the page text under a note, and the window one is an
  // error.
  const Case cases[] = {
      {"document.title", "Straße"},
      {" document.body.innerText ", "Straße Grüße AUS Berlin"},
      {"document.querySelector('#p').textContent", "Grüße AUS Berlin"},
      {"document.querySelector('#p').innerHTML", "Grüße AUS Berlin"},
      {"document.querySelector('#p' ) .getAttribute( 'data-k')", "v"},
      {"document.querySelector('#p').getAttribute('none')", ""},
      {"document.cookie",
       "// script not fully supported, page text (first 2000 chars):\nStraße Grüße AUS Berlin"},
      {"document.querySelector( '#p').innerText",
       "// script not fully supported, page text (first 2000 chars):\nStraße Grüße AUS Berlin"},
      {"window.location.href",
       "WebView2 error: unsupported script expression: window.location.href"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(page_.execute_script(c.script)), c.expected) << c.script;
  EXPECT_EQ(outcome(page_.execute_script(std::string(100, 'x'))),
            "WebView2 error: unsupported script expression: " + std::string(80, 'x'));
}

TEST_F(PageActions, CutsNeverSplitACharacter) {
  // 1999 ASCII bytes then a two-byte letter: the 2000-byte cut falls inside it.
  load("<p>" + std::string(1999, 'a') + "é</p>");
  auto text = page_.execute_script("document.anything");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "// script not fully supported, page text (first 2000 chars):\n" +
                       std::string(1999, 'a'));
  // The é takes two bytes, so this script has 80 characters but 81 bytes; the cut at 80 bytes
  // drops one x, which shows that bytes are counted.
  EXPECT_EQ(outcome(page_.execute_script("é" + std::string(79, 'x'))),
            "WebView2 error: unsupported script expression: é" + std::string(78, 'x'));
}

TEST_F(PageActions, WaitAndScrollNeedNothingButAPage) {
  BrowserPageController empty;
  wait_for_page(0);
  EXPECT_EQ(outcome(empty.ensure_loaded()), "Navigation error: no page loaded");
  load("<p>x</p>");
  EXPECT_EQ(outcome(page_.ensure_loaded()), "ok");
}

}  // namespace
}  // namespace zelk::browser

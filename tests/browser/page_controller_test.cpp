/*
 * Drives a page controller by loading markup from a loopback server, or by navigating to test
 * addresses that are answered without a fetch, and then reads back the current entry, cached page,
 * history and error text. A server reply has to be queued before the navigation or reload that
 * consumes it. Request counts tell a real fetch from a synthetic page. Each test builds its own
 * controller, so no history carries over from one to the next.
 */
#include "browser/page_controller.h"

#include <gtest/gtest.h>

#include "page_server.h"

namespace zelk::browser {
namespace {

using testing::PageServer;

// A success turns into the text "no error", so a navigation that wrongly succeeds fails the
// comparison readably instead of reading an error that does not exist.
std::string error_of(const BridgeResult<PageHistoryEntry>& r) {
  return r ? "no error" : r.error().display();
}

// The controller must already hold a page, because current_url() is dereferenced unchecked. It is
// left at its last entry, which the caller's next steps depend on.
std::vector<std::string> history_urls(BrowserPageController& page) {
  // Walks back to the start, then forward to the end, reading each entry.
  while (page.can_go_back()) (void)page.go_back();
  // The oldest address is read directly, since go_forward() answers only the entries it moves to.
  std::vector<std::string> urls{*page.current_url()};
  while (page.can_go_forward()) urls.push_back((*page.go_forward())->url);
  return urls;
}

TEST(PageController, FetchesPagesAndKeepsTheirTextAndTitle) {
  PageServer server;
  BrowserPageController page;
  std::string url = server.load(page, "<html><title>Shop</title><p>Cheap  things</p></html>");
  auto entry = page.current_entry();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->url, url);
  EXPECT_EQ(entry->title, "Shop");
  auto cached = page.cached_page();
  ASSERT_TRUE(cached);
  // The text includes the title, the tags separate words, and the double space in the markup
  // collapses to one.
  EXPECT_EQ(cached->text, "Shop Cheap things");
  auto sent = server.server().requests();
  // The count is taken before the second load below, so only the first page's request is in the
  // list.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].headers["user-agent"], "Zelk-BrowserBridge/0.1");

  // Any status is a page; invalid UTF-8 reads as replacement characters.
  server.load(page, "<title>Gone</title>\xff", "/missing", 404);
  EXPECT_EQ(page.current_entry()->title, "Gone");
  // The single stray byte becomes one replacement character, separated from the title by a space.
  EXPECT_EQ(page.cached_page()->text, "Gone \uFFFD");
}

TEST(PageController, RefusesAddressesItCannotFetch) {
  BrowserPageController page;
  // The scheme is matched case-sensitively, and the refused address is repeated in the message as
  // it was given.
  EXPECT_EQ(error_of(page.navigate("HTTP://x.org/")),
            "Navigation error: unsupported url: HTTP://x.org/");
  EXPECT_EQ(error_of(page.navigate("ftp://x.org/")),
            "Navigation error: unsupported url: ftp://x.org/");
  EXPECT_EQ(error_of(page.navigate("http:/")), "Navigation error: unsupported url: http:/");
  // A file address passes the scheme test but is never read from disk.
  EXPECT_TRUE(error_of(page.navigate("file:///etc/passwd"))
                  .starts_with("Navigation error: HTTP request failed: "));
  // None of the failed navigations above may leave an entry behind, so reading the page and
  // reloading it each report their own error.
  EXPECT_FALSE(page.current_entry());
  EXPECT_EQ(page.cached_page().error().display(), "Navigation error: no page loaded");
  EXPECT_EQ(page.reload().error().display(), "Navigation error: no page to reload");
}

TEST(PageController, TestAddressesAreNeverFetched) {
  BrowserPageController page;
  ASSERT_TRUE(page.navigate("https://www.example.com/a"));
  EXPECT_EQ(page.current_entry()->title, "https://www.example.com/a");
  EXPECT_EQ(page.cached_page()->text, "");
  // The address cannot add markup to the page it names.
  ASSERT_TRUE(page.navigate("https://a.example/?q=<button>\"Go\"</button>"));
  EXPECT_EQ(page.cached_page()->title, "https://a.example/?q=<button>\"Go\"</button>");
  // The listing puts names in double quotes, so quotes inside a name are shown as single ones.
  // "(empty)" proves that the button text in the address did not become an element.
  EXPECT_EQ(page.snapshot(true)->snapshot,
            "- document \"https://a.example/?q=<button>'Go'</button>\"\n- (empty)");
}

TEST(PageController, OnlyTheParsedHostMakesAnAddressSynthetic) {
  struct Case {
    const char* url;
    bool synthetic;
  };
  // The host decides: "example" or "test" as its last label, or example.com, .net or .org with or
  // without subdomains. Port, user part, path and query do not count, and a file address is not
  // synthetic even with a matching host. The list type is spelled out because nested braces alone
  // give the loop no type to deduce.
  for (const Case& c : std::initializer_list<Case>{
           {"http://shop.example/", true},
           {"http://example/", true},
           {"http://test:8080/x", true},
           {"https://a.b.test/", true},
           {"https://example.com/", true},
           {"https://www.example.net/a", true},
           {"http://user@docs.example.org/", true},
           {"http://127.0.0.1/unit.test.html", false},
           {"http://127.0.0.1/app.test.js", false},
           {"https://docs.testing.dev/", false},
           {"https://myexample.com/", false},
           {"https://example.com.evil.dev/", false},
           {"https://x.org/?next=a.example", false},
           {"file://a.test/etc/passwd", false},
       }) {
    EXPECT_EQ(is_synthetic_page_url(c.url), c.synthetic) << c.url;
  }

  // A loopback page whose path holds ".test" is really fetched.
  PageServer server;
  BrowserPageController page;
  server.load(page, "<title>Unit</title>", "/unit.test.html");
  EXPECT_EQ(page.current_entry()->title, "Unit");
  // A synthetic answer would have left this count at zero.
  EXPECT_EQ(server.server().request_count(), 1u);
}

TEST(PageController, NavigationCutsTheForwardHistory) {
  BrowserPageController page;
  for (const char* u : {"http://a.test/", "http://b.test/", "http://c.test/"}) {
    ASSERT_TRUE(page.navigate(u));
  }
  (void)page.go_back();
  EXPECT_TRUE(page.can_go_forward());
  (void)page.go_back();
  ASSERT_TRUE(page.navigate("http://d.test/"));
  // Two moves back from c reach a, so navigating to d drops both b and c and leaves a, d.
  EXPECT_FALSE(page.can_go_forward());
  EXPECT_EQ(history_urls(page), (std::vector<std::string>{"http://a.test/", "http://d.test/"}));
  // Back at the start and forward at the end stay put.
  EXPECT_EQ((*page.go_back())->url, "http://a.test/");
  (void)page.go_forward();
  // The discarded call above moves from a to d, so this one starts at the last entry and answers
  // it again.
  EXPECT_EQ((*page.go_forward())->url, "http://d.test/");
  BrowserPageController empty;
  // Moving in an empty history is a success holding no entry, not an error.
  EXPECT_EQ(*empty.go_back(), std::nullopt);
  EXPECT_EQ(*empty.go_forward(), std::nullopt);
}

TEST(PageController, ReloadFetchesAgainAsANewEntry) {
  PageServer server;
  BrowserPageController page;
  server.load(page, "<title>One</title><input id=\"q\">");
  // The edit goes into the cached page of the current entry, which is what the last check looks
  // for.
  ASSERT_TRUE(page.fill("#q", "typed"));
  server.server().push(
      zelk::testing::ProviderScript::reply(200, "<title>Two</title>", "text/html"));
  ASSERT_TRUE(page.reload());
  EXPECT_EQ(page.current_entry()->title, "Two");
  EXPECT_EQ(server.server().request_count(), 2u);
  // Going back shows the page as it was before the reload, with its edit.
  (void)page.go_back();
  EXPECT_NE(page.cached_page()->html.find("value=\"typed\""), std::string::npos);
}

TEST(PageController, AnOversizedPageIsRefusedAndChangesNothing) {
  PageServer server;
  BrowserPageController page;
  server.load(page, "<title>Small</title>");
  // One byte over the limit is the smallest body that must be refused.
  server.server().push(
      zelk::testing::ProviderScript::reply(200, std::string(kMaxPageBytes + 1, 'a'), "text/html"));
  auto refused = page.navigate(server.server().base_url() + "/huge");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      refused.error().display().starts_with("Navigation error: failed to read response body: "))
      << refused.error().display();
  EXPECT_EQ(page.current_entry()->title, "Small");
  EXPECT_FALSE(page.can_go_forward());
}

}  // namespace
}  // namespace zelk::browser

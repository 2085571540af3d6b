// The browser bridge's page and locator commands through the built program, on pages served
// from 127.0.0.1.
#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/fake_provider.h"
#include "support/host_restarts.h"
#include "support/temp_folder.h"

namespace zelk::testing {
namespace {

// Drives the built host through its browser commands and compares the JSON replies field by field.
// A test starts the host, queues a page on the loopback server, navigates to it and then sends
// commands that work on the loaded page. Queued replies are used up one per request, so a test has
// to queue a page before a command that fetches and none for one that doesn't, such as going back.
// Surfaces, the pin, history and element references live in the host between commands, so most
// checks depend on the calls before them and can't be reordered freely.
constexpr const char* kShopPage =
    R"(<html><head><title>Shop</title></head><body><h2>Deals</h2>)"
    R"(<a href='/cart'>Cart</a><button id="buy">Buy now</button></body></html>)";

// The ids matter here: `#q` starts with an empty value so that a fill and then a typed suffix can
// be told apart, and `#size` gives the select checks a real target.
constexpr const char* kFormPage =
    R"(<html><head><title>Form</title></head><body>)"
    R"(<input id="q" value="" placeholder="Search">)"
    R"(<select id="size"><option value="s">S</option><option value="m">M</option></select>)"
    R"(<button id="buy">Buy now</button></body></html>)";

// Adds a page server to the restartable host. gtest builds a new fixture for each TEST_F, so the
// reply queue and the request count start afresh in every test.
class BrowserCommandsE2E : public HostRestartTest {
 protected:
  // Serves `html` once at `path` and navigates to it; answers the reply.
  Json open(const std::string& html, const std::string& path = "/page", Json args = Json::object(),
            int status = 200) {
    // Queued before the command goes out, because `ok` waits for the answer and the host fetches
    // the page in the meantime.
    pages_.push(ProviderScript::reply(status, html, "text/html"));
    // Overwrites a `url` the caller may have put in `args`; since `args` is a copy, the caller's
    // object stays as it was.
    args["url"] = pages_.base_url() + path;
    return ok("browser_navigate", args);
  }
  // Queues nothing, so it suits expected values and navigations whose reply the test has pushed
  // itself.
  std::string url(const std::string& path) const { return pages_.base_url() + path; }
  // Every line the host wrote: its replies, events and log.
  std::string everything_written() const {
    // The newline after each line keeps a search from matching text that spans the end of one line
    // and the start of the next.
    std::string all;
    for (const auto& line : host_->protocol_lines()) all += line + "\n";
    for (const auto& line : host_->log_lines()) all += line + "\n";
    return all;
  }

  FakeProvider pages_;
};

TEST_F(BrowserCommandsE2E, NavigationPinsTheSurfaceAndIdsAreTrimmed) {
  start();
  const Json first = open(kShopPage, "/shop");
  EXPECT_EQ(first["mode"], "preview_http_fallback");
  EXPECT_EQ(first["note"],
            "Agent path uses browser-bridge HTTP fetch; UI BrowserView is separate (Electron). Pin "
            "updated to this surface.");
  EXPECT_EQ(first["ok"], true);
  EXPECT_EQ(first["pinned"], true);
  EXPECT_EQ(first["title"], "Shop");
  EXPECT_EQ(first["url"], url("/shop"));
  const std::string surface = first["surface_id"];
  EXPECT_TRUE(surface.starts_with("browser:")) << surface;
  // The prefix is 8 characters long, so a generated id has 44 in all.
  EXPECT_EQ(surface.size(), std::string("browser:").size() + 36);
  // The page of the only surface, without naming it.
  EXPECT_EQ(ok("browser_snapshot")["surface_id"], surface);

  // An id with blanks around it names the trimmed id, and the pin moves there.
  const Json named = open(kFormPage, "/form", {{"surfaceId", "  tab-1  "}});
  // From here the host has two surfaces with separate histories: the generated one on `/shop` and
  // `tab-1`, which now holds the pin.
  EXPECT_EQ(named["surface_id"], "tab-1");
  EXPECT_EQ(ok("browser_snapshot", {{"id", " tab-1\t"}})["title"], "Form");
  // A navigation naming no surface goes to the pinned one, not to the first surface.
  const Json again = open(kShopPage, "/again", {{"id", 7}});
  // The numeric id 7 is not a string and counts as no id at all, so the pin decides.
  EXPECT_EQ(again["surface_id"], "tab-1");
  // `tab-1` has loaded `/form` and then `/again`, so one step back is `/form`. The first surface
  // has a single entry, and going back there stays on `/shop` without an error.
  EXPECT_EQ(ok("browser_go_back", {{"surface_id", "tab-1"}})["url"], url("/form"));
  EXPECT_EQ(ok("browser_go_back", {{"surface_id", surface}})["url"], url("/shop"));

  EXPECT_EQ(error("browser_navigate", {{"id", "tab-1"}}), "url required");
  // A `url` of the wrong type is treated like a missing one, with the same message.
  EXPECT_EQ(error("browser_navigate", {{"url", 5}}), "url required");
  EXPECT_EQ(open(kShopPage, "/by-input", {{"input", "ignored"}})["url"], url("/by-input"));
}

TEST_F(BrowserCommandsE2E, SnapshotListsTheShopAndItsReferencesDriveClicks) {
  start();
  open(kShopPage, "/shop");
  const Json snap = ok("browser_snapshot");
  // The default listing leaves out the `h2` heading and numbers the elements in document order. In
  // this text the link's locator has single quotes inside it, while the `refs` map below gives the
  // same locator with double quotes.
  EXPECT_EQ(snap["snapshot"],
            "- document \"Shop\"\n"
            "  - link \"Cart\" [ref=e1, loc=a[href='/cart']]\n"
            "  - button \"Buy now\" [ref=e2, loc=#buy]");
  EXPECT_EQ(snap["mode"], "semantic_http_bridge");
  EXPECT_EQ(snap["reset_refs"], true);
  EXPECT_EQ(snap["ok"], true);
  EXPECT_EQ(snap["title"], "Shop");
  EXPECT_EQ(snap["url"], url("/shop"));
  // The reply also carries the page source unchanged, not a rebuilt version of it.
  EXPECT_EQ(snap["html"], kShopPage);
  EXPECT_EQ(snap["refs"]["e1"]["loc"], "a[href=\"/cart\"]");
  EXPECT_EQ(snap["refs"]["e2"]["loc"], "#buy");
  EXPECT_EQ(snap["refs"]["e2"]["name"], "Buy now");

  // Turning the interactive filter off brings in elements that can't be operated, such as the
  // heading.
  const std::string all = ok("browser_snapshot", {{"interactive", false}})["snapshot"];
  EXPECT_NE(all.find("heading \"Deals\""), std::string::npos) << all;
  // A flag that is not a boolean asks for the interactive listing.
  EXPECT_EQ(ok("browser_snapshot", {{"interactive", "no"}})["snapshot"], snap["snapshot"]);

  // The latest snapshot was the interactive one again, so `e2` is the button. The reply repeats
  // the reference as it was sent, not the `#buy` it resolves to.
  EXPECT_EQ(ok("browser_click", {{"input", "e2"}}), Json({{"ok", true}, {"selector", "e2"}}));
  // The page yields two references, e1 and e2, so e9 was not handed out by a snapshot.
  EXPECT_EQ(error("browser_click", {{"selector", "e9"}}),
            "Automation error: Element reference not found: e9 (run snapshot first)");
  EXPECT_EQ(error("browser_click"), "selector required");
  EXPECT_EQ(error("browser_find"), "text required");
  EXPECT_EQ(ok("browser_find", {{"q", "Buy"}}).is_array(), true);
}

TEST_F(BrowserCommandsE2E, FillTypeSelectAndLocators) {
  start();
  open(kFormPage, "/form");
  // Reads the attribute back from the host's copy of the page, which shows that a fill or a typed
  // text really changed it and was not just acknowledged.
  const Json value_of_q = {{"script", "document.querySelector('#q').getAttribute('value')"}};
  EXPECT_EQ(ok("browser_fill", {{"selector", "#q"}, {"value", "shoes"}}),
            Json({{"ok", true}, {"selector", "#q"}}));
  const Json ran = ok("browser_execute_script", value_of_q);
  EXPECT_EQ(ran["output"], "shoes");
  EXPECT_EQ(ran["result"], "shoes");
  // Script replies carry `output` and `result` but no `ok` field, unlike the fill reply above.
  EXPECT_FALSE(ran.contains("ok"));

  // For the locator commands `value` is the locator and `text` the input. Typing appends where
  // filling replaces: "shoes" plus " red" gives "shoes red".
  EXPECT_TRUE(ok("browser_type_locator", {{"value", "#q"}, {"text", " red"}}).is_string());
  EXPECT_EQ(ok("browser_execute_script", value_of_q)["output"], "shoes red");
  // `fill` is a fill text key, not a type text key.
  EXPECT_TRUE(ok("browser_type_locator", {{"value", "#q"}, {"fill", "x"}}).is_string());
  EXPECT_EQ(ok("browser_execute_script", value_of_q)["output"], "shoes red");

  // A single blank counts as empty, so the value is checked after trimming, before an option is
  // chosen.
  EXPECT_EQ(error("browser_select", {{"selector", "#size"}, {"value", " "}}),
            "Automation error: select value cannot be empty");
  EXPECT_EQ(error("browser_select", {{"value", "m"}}), "selector required");

  // The find commands answer with a selector, usable in later commands: the id if the element has
  // one, as here, and an attribute selector for the placeholder below.
  EXPECT_EQ(ok("browser_find_role", {{"role", "button"}, {"name", "Buy now"}}), "#buy");
  EXPECT_EQ(ok("browser_find_placeholder", {{"value", "Search"}}), "[placeholder=\"Search\"]");
  // Without a `kind` the input is taken as CSS and comes back unchanged.
  EXPECT_EQ(ok("browser_resolve_locator", {{"input", "#buy"}}), "#buy");
  EXPECT_EQ(error("browser_resolve_locator", {{"kind", "xpath"}, {"value", "//button"}}),
            "Automation error: unknown locator kind 'xpath' "
            "(use css|testid|placeholder|label|role|text|title|alt|role_text)");
  // Unlike `browser_resolve_locator`, the hover command doesn't accept `input` as the locator.
  EXPECT_EQ(error("browser_hover_locator", {{"input", "#buy"}}), "value required");
  EXPECT_EQ(error("browser_find_label"), "browser_find_label: locator value required");
  // The name just narrows a role search and can't stand in for the missing role.
  EXPECT_EQ(error("browser_find_role", {{"name", "Buy now"}}),
            "browser_find_role: locator value required");
}

TEST_F(BrowserCommandsE2E, HistoryMovesBackForwardAndReloadAddsAnEntry) {
  start();
  // Leaves the history at /a, /b, /c with /c current; the two steps back then make /a current.
  for (const char* path : {"/a", "/b", "/c"}) open("<title>page</title>", path);
  ok("browser_go_back");
  ok("browser_go_back");
  // A navigation from the middle of the history drops what lay ahead, leaving /a, /d. That is why
  // the next step back lands on /a and not on /b.
  open("<title>D</title>", "/d");
  const Json back = ok("browser_go_back");
  EXPECT_EQ(back["url"], url("/a"));
  EXPECT_EQ(back["title"], "page");
  EXPECT_EQ(back["ok"], true);
  EXPECT_EQ(ok("browser_go_forward")["url"], url("/d"));
  // A second step forward at the newest entry stays there and still succeeds.
  EXPECT_EQ(ok("browser_go_forward")["url"], url("/d"));

  // A reload fetches again, so it needs a queued reply of its own; the different title tells the
  // new entry from the old one.
  pages_.push(ProviderScript::reply(200, "<title>D again</title>", "text/html"));
  const Json reloaded = ok("browser_reload");
  EXPECT_EQ(reloaded, Json({{"ok", true}, {"surface_id", back["surface_id"]}}));
  // The history is now /a, /d, /d. Both last entries have the same URL, and each keeps the page it
  // was loaded with, so only the title shows the move.
  EXPECT_EQ(ok("browser_go_back")["title"], "D");
  EXPECT_EQ(ok("browser_go_forward")["title"], "D again");
}

TEST_F(BrowserCommandsE2E, ScreenshotIsThePlaceholderPng) {
  start();
  open(kShopPage);
  // The image arrives as a JSON array of numbers, one per byte, and is rebuilt into a buffer
  // before libpng can read it.
  const Json bytes = ok("browser_take_screenshot");
  ASSERT_TRUE(bytes.is_array());
  std::vector<std::uint8_t> png;
  for (const auto& b : bytes) png.push_back(b.get<std::uint8_t>());
  // libpng's simplified API needs a zeroed structure with its version set before the first call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
  EXPECT_EQ(image.width, 1280u);
  EXPECT_EQ(image.height, 720u);
  // The raw byte is checked because libpng converts to the requested format whatever the file
  // holds. Offset 25 follows the 8-byte signature, 8 bytes of chunk length and type, 8 of width
  // and height, and 1 of bit depth.
  EXPECT_EQ(png[25], 6) << "colour type RGBA";
  // Has to be set before the buffer is sized, since PNG_IMAGE_SIZE depends on it: 1280 * 720 * 4 =
  // 3,686,400 bytes.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr));
  auto pixel = [&](int x, int y) {
    // Rows follow each other without padding, four bytes a pixel. For (1279, 40) the offset is (40
    // * 1280 + 1279) * 4 = 209916.
    const std::size_t at = (static_cast<std::size_t>(y) * 1280 + x) * 4;
    return std::vector<int>(rgba.begin() + at, rgba.begin() + at + 4);
  };
  EXPECT_EQ(pixel(1279, 0), std::vector<int>({49, 50, 68, 255}));
  // Row 39 is the last of the top band and row 40 the first below it, so the pair fixes the band's
  // height at 40 rows.
  EXPECT_EQ(pixel(1279, 39), std::vector<int>({49, 50, 68, 255}));
  EXPECT_EQ(pixel(1279, 40), std::vector<int>({30, 30, 46, 255}));
  EXPECT_EQ(pixel(0, 719), std::vector<int>({30, 30, 46, 255}));
}

TEST_F(BrowserCommandsE2E, ScriptsErrorPagesWaitScrollAndReadiness) {
  start();
  // No surface yet.
  EXPECT_EQ(ok("browser_ready"), Json({{"ok", false}, {"ready", false}, {"reason", "no browser surface"}}));
  // The `ok` helper speaks of the command, which succeeds; the `ok` field inside its result is a
  // separate value and is false here.
  EXPECT_EQ(ok("browser_console_list"),
            Json({{"messages", Json::array()}, {"ok", false}, {"reason", "no browser surface"}}));

  open("<title>Home</title><p>Welcome home</p>", "/home");
  EXPECT_EQ(ok("browser_execute_script", {{"js", "document.title"}})["output"], "Home");
  // A script the bridge doesn't recognise falls back to the page's text, title first, while the
  // `window.location.href` expression below is refused with an error.
  EXPECT_EQ(ok("browser_execute_script", {{"code", "document.cookie"}})["output"],
            "// script not fully supported, page text (first 2000 chars):\nHome Welcome home");
  EXPECT_EQ(error("browser_execute_script", {{"expression", "window.location.href"}}),
            "WebView2 error: unsupported script expression: window.location.href");
  EXPECT_EQ(error("browser_execute_script"), "script required");

  // An error answer is a page like any other.
  const Json missing = open("<title>Not found</title>", "/missing", Json::object(), 404);
  EXPECT_EQ(missing["title"], "Not found");
  EXPECT_EQ(error("browser_navigate", {{"url", "ftp://x"}}),
            "Navigation error: unsupported url: ftp://x");
  // The 404 page became a history entry but the refused `ftp` address did not, so forward stays on
  // `/missing` and back reaches `/home`.
  EXPECT_EQ(ok("browser_go_forward")["url"], url("/missing"));
  EXPECT_EQ(ok("browser_go_back")["url"], url("/home"));

  EXPECT_EQ(ok("browser_wait"), Json({{"ms", 500}, {"ok", true}}));
  // A numeric `ms` takes precedence over `timeout`, even when it is negative and gets raised to 0.
  // In the next call "x" is not a number, so `timeout` is used and 3.9 is cut to 3.
  EXPECT_EQ(ok("browser_wait", {{"ms", -5}, {"timeout", 40}}), Json({{"ms", 0}, {"ok", true}}));
  EXPECT_EQ(ok("browser_wait", {{"ms", "x"}, {"timeout", 3.9}}), Json({{"ms", 3}, {"ok", true}}));
  EXPECT_EQ(ok("browser_scroll"), Json({{"delta_y", 480}, {"ok", true}}));
  // A distance beyond the 32-bit range is clamped to its maximum instead of wrapping.
  EXPECT_EQ(ok("browser_scroll", {{"dy", 1e12}}), Json({{"delta_y", 2147483647}, {"ok", true}}));
  // The fraction is cut toward zero; rounding down would give -301.
  EXPECT_EQ(ok("browser_scroll", {{"y", -300.7}}), Json({{"delta_y", -300}, {"ok", true}}));

  // An unknown id is not an error here: the reply describes the existing surface, which is on
  // `/home`.
  const Json ready = ok("browser_ready", {{"id", "not-registered"}});
  EXPECT_EQ(ready["ok"], false);
  EXPECT_EQ(ready["ready"], false);
  EXPECT_EQ(ready["webview2_available"], false);
  EXPECT_EQ(ready["url"], url("/home"));
  EXPECT_EQ(ready["title"], "Home");
  const Json console = ok("browser_console_list");
  EXPECT_EQ(console["messages"], Json::array());
  // With a surface present the empty list comes with `ok` true, where the same command reported
  // false before the first navigation.
  EXPECT_EQ(console["ok"], true);
  EXPECT_EQ(console["surface_id"], ready["surface_id"]);
  EXPECT_EQ(console["not_captured"],
            "DevTools console events are not captured by the Windows HTTP bridge; use "
            "zelk_browser_eval to probe the page directly.");
}

TEST_F(BrowserCommandsE2E, LocalFilesAreNeverRead) {
  start();
  TempFolder folder;
  const auto secret = folder.path() / "id_ed25519";
  const std::string secret_text = "PRIVATE-KEY-7f3a9c";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // host is asked for it.
  std::ofstream(secret) << secret_text;
  const std::string file_url = "file://" + secret.string();

  const std::string direct = error("browser_navigate", {{"url", file_url}});
  EXPECT_TRUE(direct.starts_with("Navigation error: HTTP request failed: ")) << direct;

  ProviderScript redirect = ProviderScript::reply(302, "", "text/html");
  redirect.headers.push_back({"Location", file_url});
  pages_.push(redirect);
  const std::string redirected = error("browser_navigate", {{"url", url("/go")}});
  EXPECT_TRUE(redirected.starts_with("Navigation error: HTTP request failed: ")) << redirected;
  // The one request is the redirect itself; the direct attempt did not reach the server.
  EXPECT_EQ(pages_.request_count(), 1u);

  // Nothing loaded, so nothing to read the file back from.
  EXPECT_EQ(error("browser_snapshot"), "Navigation error: no page loaded");
  EXPECT_EQ(everything_written().find(secret_text), std::string::npos);
}

TEST_F(BrowserCommandsE2E, ReservedHostsAreSyntheticAndOtherPagesAreFetched) {
  start();
  const Json unit = open("<title>Unit</title>", "/unit.test.html");
  EXPECT_EQ(unit["title"], "Unit");
  EXPECT_EQ(pages_.request_count(), 1u);

  // Even with every request sent through the local server as a proxy, a reserved host
  // sends nothing.
  HostOptions proxied = options();
  // Both spellings are set because HTTP clients differ in which one they read.
  proxied.env.push_back({"http_proxy", pages_.base_url()});
  proxied.env.push_back({"HTTP_PROXY", pages_.base_url()});
  start(proxied);
  const Json shop = ok("browser_navigate", {{"url", "http://shop.example/"}});
  // With no document behind it, the synthetic page uses its own URL as title and lists no
  // elements.
  EXPECT_EQ(shop["title"], "http://shop.example/");
  EXPECT_EQ(ok("browser_snapshot")["snapshot"], "- document \"http://shop.example/\"\n- (empty)");
  // Still the one request from before the restart. A fetch sent through the proxy would have
  // raised the count.
  EXPECT_EQ(pages_.request_count(), 1u);
}

TEST_F(BrowserCommandsE2E, ATooLargePageFailsAndTheHostAnswersOn) {
  start();
  open("<title>Small</title>", "/small");
  // Past the page cap, sent in pieces as a streaming server would.
  ProviderScript huge;
  huge.headers.push_back({"Content-Type", "text/html"});
  // 17 pieces of 1 MiB make 17,825,792 bytes. The reply starts normally, so the failure comes
  // while the body is being read.
  huge.chunks.assign(17, std::string(1024 * 1024, 'x'));
  pages_.push(huge);
  const std::string failed = error("browser_navigate", {{"url", url("/huge")}});
  EXPECT_TRUE(failed.starts_with("Navigation error: failed to read response body: ")) << failed;
  EXPECT_EQ(ok("browser_snapshot")["title"], "Small");
  // Back and forward both stay on `/small`, which shows that the failed load left a history of one
  // entry.
  EXPECT_EQ(ok("browser_go_back")["url"], url("/small"));
  EXPECT_EQ(ok("browser_go_forward")["url"], url("/small"));
}

}  // namespace
}  // namespace zelk::testing

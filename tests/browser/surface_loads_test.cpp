// Page loads fetch with no lock of all surfaces held: while one surface's fetch is held open
// by the server, every other request goes on, and what happens to that surface meanwhile
// decides whether its page is shown when the fetch ends.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "browser/surface_ops.h"
#include "browser/surfaces.h"
#include "support/fake_provider.h"

namespace zelk::browser {
namespace {

using namespace std::chrono_literals;
using zelk::testing::ProviderScript;

// Pages on 127.0.0.1 titled by their path; those under /held/ answer only once released.
class HeldPages {
 public:
  HeldPages() {
    server_.route("/*", [](const zelk::testing::RecordedRequest& request) {
      ProviderScript page = ProviderScript::reply(
          200, "<html><head><title>" + request.path + "</title></head><body></body></html>",
          "text/html");
      page.hold_before_headers = request.path.starts_with("/held/");
      return page;
    });
  }
  // A path answers a page here; a bare name is a test address, never fetched.
  std::string url(const std::string& name) const {
    return name.starts_with("/") ? server_.base_url() + name : "http://" + name + ".test/";
  }
  zelk::testing::FakeProvider& server() { return server_; }

 private:
  zelk::testing::FakeProvider server_;
};

template <typename T>
bool still_running(const std::future<T>& call) {
  return call.wait_for(0s) == std::future_status::timeout;
}

std::string error_of(const auto& result) {
  return result ? "(none)" : result.error().display();
}

// The addresses of the surface's history, oldest first; leaves it at its last entry.
std::vector<std::string> history_of(BrowserSurfaces& s, const std::string& id) {
  while (read_browser_surface_status(s, id)->can_go_back) (void)browser_surface_go_back(s, id);
  std::vector<std::string> urls;
  if (auto url = read_browser_surface_status(s, id)->url) urls.push_back(*url);
  while (read_browser_surface_status(s, id)->can_go_forward) {
    urls.push_back(browser_surface_go_forward(s, id)->value->url);
  }
  return urls;
}

TEST(SurfaceLoads, AHeldFetchHoldsUpNoOtherRequest) {
  HeldPages pages;
  BrowserSurfaces s;
  auto held = std::async(std::launch::async,
                         [&] { return navigate_browser_surface(s, "slow", pages.url("/held/a")); });
  ASSERT_TRUE(pages.server().wait_for_hold());

  // Under one lock around the fetch each of these would wait for the held page.
  auto other = navigate_browser_surface(s, "quick", pages.url("/b"));
  ASSERT_TRUE(other) << error_of(other);
  EXPECT_EQ(browser_surface_snapshot(s, "quick", true)->value.title, "/b");
  EXPECT_TRUE(browser_surface_reload(s, "quick"));
  EXPECT_EQ(s.list().size(), 2u);
  EXPECT_TRUE(s.create(std::string("third")).id == "third");
  // The surface being loaded answers from the page it shows meanwhile: none yet.
  EXPECT_FALSE(read_browser_surface_status(s, "slow")->url);
  EXPECT_EQ(error_of(browser_surface_snapshot(s, "slow", true)),
            "Navigation error: no page loaded");
  EXPECT_TRUE(still_running(held));

  pages.server().release();
  auto done = held.get();
  ASSERT_TRUE(done) << error_of(done);
  EXPECT_EQ(done->surface_id, "slow");
  EXPECT_EQ(done->value.title, "/held/a");
  EXPECT_EQ(read_browser_surface_status(s, "slow")->url, pages.url("/held/a"));
}

struct MeanwhileCase {
  const char* what;
  // Runs on surface "t" while its load of /held/x is held open.
  std::function<void(BrowserSurfaces&, const HeldPages&)> meanwhile;
  // The held load's answer: empty when it succeeds.
  std::string held_error;
  // The history of "t" afterwards, by url() names; none when "t" is gone.
  std::optional<std::vector<std::string>> history;
  std::string current;
};

TEST(SurfaceLoads, WhatHappensToTheSurfaceMeanwhileDecidesWhetherTheLateAnswerLands) {
  const std::string superseded = "Navigation error: navigation superseded by a later one: ";
  const std::string gone = "Internal error: browser surface not found: t";
  const std::vector<MeanwhileCase> cases = {
      {"a later navigation wins",
       [](BrowserSurfaces& s, const HeldPages& p) {
         ASSERT_TRUE(navigate_browser_surface(s, "t", p.url("/b")));
       },
       superseded, std::vector<std::string>{"first", "second", "/b"}, "/b"},
      {"a failed later navigation still supersedes",
       [](BrowserSurfaces& s, const HeldPages&) {
         ASSERT_FALSE(navigate_browser_surface(s, "t", "http://127.0.0.1:1/"));
       },
       superseded, std::vector<std::string>{"first", "second"}, "second"},
      {"an address that can never load supersedes nothing",
       [](BrowserSurfaces& s, const HeldPages&) {
         ASSERT_FALSE(navigate_browser_surface(s, "t", "ftp://x.org/"));
       },
       "", std::vector<std::string>{"first", "second", "/held/x"}, "/held/x"},
      {"a reload wins",
       [](BrowserSurfaces& s, const HeldPages&) { ASSERT_TRUE(browser_surface_reload(s, "t")); },
       superseded, std::vector<std::string>{"first", "second", "second"}, "second"},
      {"a move back wins",
       [](BrowserSurfaces& s, const HeldPages&) { ASSERT_TRUE(browser_surface_go_back(s, "t")); },
       superseded, std::vector<std::string>{"first", "second"}, "first"},
      {"a move forward that moves nothing lets the load finish",
       [](BrowserSurfaces& s, const HeldPages&) {
         ASSERT_TRUE(browser_surface_go_forward(s, "t"));
       },
       "", std::vector<std::string>{"first", "second", "/held/x"}, "/held/x"},
      {"an edit of the page shown meanwhile lets the load finish",
       [](BrowserSurfaces& s, const HeldPages&) {
         ASSERT_TRUE(browser_surface_execute_script(s, "t", "document.title"));
       },
       "", std::vector<std::string>{"first", "second", "/held/x"}, "/held/x"},
      {"a closed surface stays closed",
       [](BrowserSurfaces& s, const HeldPages&) { ASSERT_TRUE(s.close("t")); }, gone, std::nullopt,
       ""},
      {"a surface registered again under the id is another surface",
       [](BrowserSurfaces& s, const HeldPages&) {
         ASSERT_TRUE(s.close("t"));
         (void)browser_surface_scroll(s, "t", 0);
       },
       gone, std::vector<std::string>{}, ""},
      {"a surface replaced by a create is another surface",
       [](BrowserSurfaces& s, const HeldPages&) { s.create(std::string("t")); }, gone,
       std::vector<std::string>{}, ""},
  };
  for (const MeanwhileCase& c : cases) {
    SCOPED_TRACE(c.what);
    HeldPages pages;
    BrowserSurfaces s;
    ASSERT_TRUE(navigate_browser_surface(s, "t", pages.url("first")));
    ASSERT_TRUE(navigate_browser_surface(s, "t", pages.url("second")));
    auto held = std::async(std::launch::async,
                           [&] { return navigate_browser_surface(s, "t", pages.url("/held/x")); });
    ASSERT_TRUE(pages.server().wait_for_hold());
    c.meanwhile(s, pages);
    ASSERT_TRUE(still_running(held));
    pages.server().release();
    auto answered = held.get();
    if (c.held_error.empty()) {
      ASSERT_TRUE(answered) << error_of(answered);
      EXPECT_EQ(answered->value.url, pages.url("/held/x"));
    } else {
      std::string expected = c.held_error;
      if (expected == superseded) expected += pages.url("/held/x");
      EXPECT_EQ(error_of(answered), expected);
    }
    if (!c.history) {
      EXPECT_FALSE(s.ensure_exists("t"));
      EXPECT_TRUE(s.list().empty());
      continue;
    }
    auto current = read_browser_surface_status(s, "t");
    ASSERT_TRUE(current);
    EXPECT_EQ(current->url.value_or(""), c.current.empty() ? "" : pages.url(c.current));
    std::vector<std::string> expected;
    for (const std::string& name : *c.history) expected.push_back(pages.url(name));
    EXPECT_EQ(history_of(s, "t"), expected);
  }
}

// However the answers of two held loads of one surface race, the one begun later is shown and
// the earlier never lands on it.
TEST(SurfaceLoads, OfTwoHeldLoadsTheOneBegunLaterWins) {
  HeldPages pages;
  BrowserSurfaces s;
  s.create(std::string("t"));
  auto earlier = std::async(std::launch::async,
                            [&] { return navigate_browser_surface(s, "t", pages.url("/held/1")); });
  ASSERT_TRUE(pages.server().wait_for_holds(1));
  // Opening a registered surface is a load like any other.
  auto later = std::async(std::launch::async,
                          [&] { return open_browser_surface_url(s, "t", pages.url("/held/2")); });
  ASSERT_TRUE(pages.server().wait_for_holds(2));
  pages.server().release();
  EXPECT_EQ(error_of(earlier.get()),
            "Navigation error: navigation superseded by a later one: " + pages.url("/held/1"));
  auto shown = later.get();
  ASSERT_TRUE(shown) << error_of(shown);
  EXPECT_EQ(shown->title, "/held/2");
  EXPECT_EQ(history_of(s, "t"), std::vector<std::string>{pages.url("/held/2")});
}

}  // namespace
}  // namespace zelk::browser

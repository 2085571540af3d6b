/*
 * Checks a registry of browser surfaces and the page operations that run on them. Registry lookups
 * match an id exactly, while page operations trim it, fall back to a default surface when it is
 * blank, and register a surface that is missing. Reading the status and opening a URL are stricter
 * and fail unless the surface exists. Two tests use threads, one to show that a waiting page
 * blocks nobody else and one to mix closing, creating and page calls on a single id.
 */
#include "browser/surfaces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <atomic>
#include <thread>

#include "support/wait.h"

#include "browser/surface_ops.h"
#include "page_server.h"

namespace zelk::browser {
namespace {

TEST(Surfaces, RegistryKeepsSurfacesByExactId) {
  BrowserSurfaces s;
  BrowserSurfaceInfo created = s.create(std::nullopt);
  EXPECT_TRUE(created.id.starts_with("browser:"));
  // The prefix "browser:" takes 8 characters, which leaves 36 for the generated part that keeps
  // ids distinct.
  EXPECT_EQ(created.id.size(), 8u + 36u);
  EXPECT_EQ(created.mode, "preview_http_fallback");
  EXPECT_FALSE(created.current_url);
  EXPECT_FALSE(created.attached);
  EXPECT_NE(s.create(std::nullopt).id, created.id);
  EXPECT_EQ(s.list().size(), 2u);

  s.create(std::string("Tab"));
  // Neither case nor surrounding spaces are normalised here, and the message repeats the id as
  // given, so the next one shows two spaces.
  EXPECT_EQ(s.ensure_exists("tab").error().display(),
            "Internal error: browser surface not found: tab");
  EXPECT_EQ(s.ensure_exists(" Tab").error().display(),
            "Internal error: browser surface not found:  Tab");
  EXPECT_TRUE(s.ensure_exists("Tab"));
  EXPECT_TRUE(s.close("Tab"));
  // Closing reports whether there was something to close, so the second call answers false.
  EXPECT_FALSE(s.close("Tab"));
}

TEST(Surfaces, GeometryAttachAndVisibility) {
  BrowserSurfaces s;
  s.create(std::string("a"));
  BrowserGeometry hidden{1, 2, 300, 200, 2.0, false};
  auto attached = s.attach("a", hidden);
  ASSERT_TRUE(attached);
  // Attaching makes the surface visible even though the geometry passed in says it is not. The
  // other values, such as the scale of 2.0, are kept.
  EXPECT_TRUE(attached->geometry.visible);
  EXPECT_TRUE(attached->attached);
  EXPECT_EQ(attached->geometry.dpi_scale, 2.0);
  // The arguments are width, height, x and y. A negative or NaN size becomes 0, an absent x keeps
  // its earlier 1, and y changes from 2 to 7.
  auto resized = s.set_geometry("a", -5, std::nan(""), std::nullopt, 7);
  ASSERT_TRUE(resized);
  EXPECT_EQ(resized->geometry.width, 0.0);
  EXPECT_EQ(resized->geometry.height, 0.0);
  EXPECT_EQ(resized->geometry.x, 1.0);
  EXPECT_EQ(resized->geometry.y, 7.0);
  EXPECT_FALSE(s.set_visible("a", false)->geometry.visible);
  for (auto failed : {s.attach("b", {}), s.set_visible("b", true),
                      s.set_geometry("b", 1, 1, std::nullopt, std::nullopt)}) {
    EXPECT_EQ(failed.error().display(), "Internal error: browser surface not found: b");
  }
  // Creating under a taken id replaces the surface: history gone, detached again.
  ASSERT_TRUE(navigate_browser_surface(s, "a", "http://a.test/"));
  BrowserSurfaceInfo replaced = s.create(std::string("a"));
  EXPECT_FALSE(replaced.attached);
  EXPECT_FALSE(s.list().at(0).current_url);
  nlohmann::ordered_json json = surface_info_to_json(s.list().at(0));
  // Comparing the dumped text pins the key order as well as the values, and shows that an absent
  // address or title is written as null rather than left out.
  EXPECT_EQ(json.dump(),
            R"({"id":"a","mode":"preview_http_fallback","current_url":null,"title":null,)"
            R"("webview2_available":false,"geometry":{"x":0.0,"y":0.0,"width":0.0,"height":0.0,)"
            R"("visible":true,"dpi_scale":1.0},"attached":false})");
}

TEST(Surfaces, PageOperationsChooseOrRegisterTheirSurface) {
  BrowserSurfaces s;
  // No id: one default surface is registered and then reused.
  auto first = navigate_browser_surface(s, std::nullopt, "http://one.test/");
  ASSERT_TRUE(first);
  // An id of spaces only counts as no id, so the reload lands on the surface that the first
  // navigation registered.
  auto second = browser_surface_reload(s, "   ");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, first->surface_id);
  EXPECT_EQ(s.list().size(), 1u);
  // A named id is trimmed and registered on first use.
  auto named = navigate_browser_surface(s, "  side ", "http://two.test/");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->surface_id, "side");
  EXPECT_TRUE(s.ensure_exists("side"));
  EXPECT_EQ(named->value.title, "http://two.test/");
  // Errors of the page pass through; the surface stays registered.
  auto scrolled = browser_surface_scroll(s, "fresh", 100);
  EXPECT_EQ(scrolled.error().display(), "Navigation error: no page loaded");
  EXPECT_TRUE(s.ensure_exists("fresh"));
  EXPECT_EQ(*browser_surface_scroll(s, "side", -40), "side");
  EXPECT_EQ(*browser_surface_wait(s, "side", 0), "side");
  // A test address is its own title, so the script answers the address navigated to above.
  EXPECT_EQ(browser_surface_execute_script(s, "side", "document.title")->value, "http://two.test/");
}

// A page wait holds no lock while it sleeps: the surface it names is registered at once, and
// other surfaces' requests go on meanwhile.
TEST(Surfaces, APageWaitHoldsUpNoOtherRequest) {
  BrowserSurfaces s;
  // Atomic because the waiter thread writes it while the test thread reads it.
  std::atomic<bool> waited = false;
  std::thread waiter([&] {
    // The 4000 ms sleep is longer than the 2000 ms polling limit below, so a surface seen in time
    // must have been registered before the wait ended.
    EXPECT_EQ(*browser_surface_wait(s, "sleepy", 4000), "sleepy");
    waited = true;
  });
  // Under the lock the surface would show only once the whole wait was over.
  EXPECT_TRUE(zelk::testing::wait_until([&] { return s.ensure_exists("sleepy").has_value(); },
                                        std::chrono::milliseconds(2000)));
  EXPECT_TRUE(s.create(std::string("other")).id == "other");
  // Still false after the create, which shows that the create did not have to sit out the sleep.
  EXPECT_FALSE(waited);
  // The thread uses the registry and the flag by reference, so it has to end before they go out of
  // scope.
  waiter.join();
}

TEST(Surfaces, StatusAndOpeningNeedARegisteredSurface) {
  testing::PageServer server;
  BrowserSurfaces s;
  EXPECT_EQ(read_browser_surface_status(s, "x").error().display(),
            "Internal error: browser surface not found: x");
  EXPECT_EQ(open_browser_surface_url(s, "x", "http://a.test/").error().display(),
            "Internal error: browser surface not found: x");
  // The two refused calls must not register "x" as a side effect, unlike the page operations
  // tested above.
  EXPECT_TRUE(s.list().empty());
  s.create(std::string("x"));
  // A surface whose first page cannot be fetched stays, without a page.
  EXPECT_FALSE(open_browser_surface_url(s, "x", "http://127.0.0.1:1/"));
  EXPECT_FALSE(s.list().at(0).current_url);
  ASSERT_TRUE(open_browser_surface_url(s, "x", "http://a.test/"));
  ASSERT_TRUE(navigate_browser_surface(s, "x", "http://b.test/"));
  ASSERT_TRUE(browser_surface_go_back(s, "x"));
  auto status = read_browser_surface_status(s, "x");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->url, "http://a.test/");
  EXPECT_EQ(status->title, "http://a.test/");
  // The failed load added no entry, so the history is a, b and the move back ends at its start.
  EXPECT_FALSE(status->can_go_back);
  EXPECT_TRUE(status->can_go_forward);
}

TEST(Surfaces, CloseCreateAndPageOperationsOfOneSurfaceAtOnceLeaveOneTruth) {
  BrowserSurfaces s;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&s, t] {
      for (int i = 0; i < 200; ++i) {
        // The thread number shifts the sequence, so the threads run different operations at the
        // same step: at i = 0 they navigate, close, create and snapshot. Results are discarded
        // because another thread may close or replace the surface at any moment.
        switch ((t + i) % 4) {
          case 0:
            (void)navigate_browser_surface(s, "x", "http://x.test/");
            break;
          case 1:
            (void)s.close("x");
            break;
          case 2:
            (void)s.create(std::string("x"));
            break;
          default:
            (void)browser_surface_snapshot(s, "x", true);
            break;
        }
      }
    });
  }
  // With every thread finished, the listing below describes the final state and not a passing one.
  for (auto& thread : threads) thread.join();
  // Whatever the order, the surface is either gone or whole.
  auto listed = s.list();
  // All the operations name the same id, so a second entry would mean it had been registered
  // twice.
  ASSERT_LE(listed.size(), 1u);
  if (!listed.empty()) {
    EXPECT_EQ(listed[0].id, "x");
  }
}

TEST(Surfaces, CapabilityTableAndTabRows) {
  auto rows = capability_rows_to_json(report_browser_capabilities());
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(
      rows[0].dump(),
      R"({"mode":"preview_http_fallback","name":"navigate","note":"HTTP fetch fallback works","supported":true})");
  // Rows are checked by position, so inserting or reordering capabilities breaks these checks.
  EXPECT_EQ(rows[3]["name"], "execute_script");
  EXPECT_EQ(rows[3]["supported"], false);
  EXPECT_EQ(rows[10]["name"], "multi_surface");
  // The address moves from "current_url" to "url". An explicit null and a missing key come out
  // alike: the second tab has only an id, and its other three fields become null.
  auto tabs = collect_browser_tab_rows(nlohmann::json::array(
      {{{"id", "a"}, {"current_url", "u"}, {"title", nullptr}, {"attached", true}},
       {{"id", "b"}}}));
  EXPECT_EQ(
      tabs.dump(),
      R"([{"attached":true,"id":"a","title":null,"url":"u"},{"attached":null,"id":"b","title":null,"url":null}])");
}

}  // namespace
}  // namespace zelk::browser

// Page loads through the built program while the server holds one open: the other surfaces
// answer at once, a later navigation of the same surface wins, and a surface closed meanwhile
// stays closed.
#include <gtest/gtest.h>

#include <string>

#include "support/fake_provider.h"
#include "support/host_restarts.h"

namespace zelk::testing {
namespace {

class BrowserLoadsE2E : public HostRestartTest {
 protected:
  BrowserLoadsE2E() {
    pages_.route("/*", [](const RecordedRequest& request) {
      ProviderScript page = ProviderScript::reply(
          200, "<html><head><title>" + request.path + "</title></head><body></body></html>",
          "text/html");
      page.hold_before_headers = request.path.starts_with("/held/");
      return page;
    });
  }
  std::string url(const std::string& path) const { return pages_.base_url() + path; }
  // Sends a navigation whose page the server holds; answers its request id.
  std::string navigate_held(const std::string& surface, const std::string& path) {
    const std::string id =
        host().send("browser_navigate", {{"surface_id", surface}, {"url", url(path)}});
    EXPECT_TRUE(pages_.wait_for_hold());
    return id;
  }
  bool answered(const std::string& id) { return host().wait_response(id, 0ms).has_value(); }
  Json answer_of(const std::string& id) { return host().wait_response(id).value_or(Json()); }
  bool listed(const std::string& surface) {
    for (const Json& d : ok("browser_surface_list")) {
      if (d["id"] == surface) return true;
    }
    return false;
  }

  FakeProvider pages_;
};

TEST_F(BrowserLoadsE2E, AHeldPageHoldsUpNoOtherSurfaceAndALaterNavigationWins) {
  start();
  const std::string held = navigate_held("slow", "/held/a");

  // Each of these waited for the held page while the fetch ran under the lock of all surfaces.
  EXPECT_EQ(ok("browser_navigate", {{"surface_id", "quick"}, {"url", url("/b")}})["title"], "/b");
  EXPECT_EQ(ok("browser_snapshot", {{"surface_id", "quick"}})["title"], "/b");
  EXPECT_EQ(ok("browser_surface_list").size(), 2u);
  EXPECT_EQ(ok("browser_status")["surface_count"], 2);
  EXPECT_EQ(error("browser_snapshot", {{"surface_id", "slow"}}),
            "Navigation error: no page loaded");
  EXPECT_FALSE(answered(held));

  // A second navigation of the held surface answers with its own page, which stays.
  EXPECT_EQ(ok("browser_navigate", {{"surface_id", "slow"}, {"url", url("/c")}})["title"], "/c");
  pages_.release();
  const Json late = answer_of(held);
  EXPECT_EQ(late["ok"], false) << late.dump();
  EXPECT_EQ(late["error"],
            "Navigation error: navigation superseded by a later one: " + url("/held/a"));
  EXPECT_EQ(ok("browser_snapshot", {{"surface_id", "slow"}})["title"], "/c");
  // The superseded load moved no pin.
  const Json pin = ok("browser_pin_get");
  EXPECT_EQ(pin["surface_id"], "slow");
  EXPECT_EQ(pin["url"], url("/c"));
}

TEST_F(BrowserLoadsE2E, ASurfaceClosedDuringItsFetchStaysClosed) {
  start();
  const std::string held = navigate_held("gone", "/held/g");
  EXPECT_EQ(ok("browser_surface_close", {{"id", "gone"}})["closed"], true);
  EXPECT_FALSE(answered(held));
  pages_.release();
  const Json late = answer_of(held);
  EXPECT_EQ(late["ok"], false) << late.dump();
  EXPECT_EQ(late["error"], "Internal error: browser surface not found: gone");
  EXPECT_FALSE(listed("gone"));
  EXPECT_EQ(ok("browser_pin_get")["pinned"], false);
}

}  // namespace
}  // namespace zelk::testing

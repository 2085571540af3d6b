// The browser status report on a registry and pin of its own.
#include "wiring/browser_status.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "browser/surface_ops.h"
#include "browser/surfaces.h"
#include "wiring/browser_pin.h"

namespace zelk::wiring {
namespace {

using Json = nlohmann::json;

// Two keys are taken out of a copy, and the rest is compared as one whole object, so a key that is
// added, lost or renamed fails the test just as a changed value does. The two keys are then
// checked by themselves on the untouched status.
TEST(BrowserStatus, WithoutSurfacesEveryFixedKeyIsThere) {
  browser::BrowserSurfaces surfaces;
  BrowserPin pin;
  Json status = browser_status(surfaces, pin);
  Json fixed = status;
  fixed.erase("capabilities");
  fixed.erase("platform");
  EXPECT_EQ(fixed, Json::parse(R"json({
    "can_go_back": false, "can_go_forward": false, "current_url": null,
    "engine": "browser-bridge-http", "fallback_available": true,
    "limitations": [
      "Agent path: HTTP HTML fetch + simplified DOM ops (no real JS runtime)",
      "UI path: Electron BrowserView (real Chromium) \u2014 separate from agent state",
      "Navigate/snapshot work for agents; click/fill are best-effort on cached HTML",
      "CDP/screencast/network route return typed not_supported (fail-closed)"],
    "mode": "agent_http_bridge",
    "not_supported": ["browser_cdp", "browser_screencast", "browser_network_route", "browser_pdf"],
    "note": "Electron owns the visible browser pane; zelk-host owns agent automation via browser-bridge.",
    "pin": {"note": "Agent browser tools use this pin when no surface_id is provided.", "ok": true,
            "pinned": false, "pinned_at": null, "surface_id": null, "url": null, "workspace": null},
    "runtime_message": "WebView2 runtime is not installed; browser bridge can still use fallback commands. \u2014 host agent path uses browser-bridge HTTP fallback. UI portal is Electron BrowserView (shell intercept).",
    "surface_count": 0, "surface_id": null, "surfaces": 0, "title": null,
    "webview2_available": false
})json"));
  EXPECT_EQ(status["platform"], "linux");
  EXPECT_EQ(status["capabilities"].size(), 11u);
}

TEST(BrowserStatus, DescribesTheFirstSurfaceAndCountsAll) {
  browser::BrowserSurfaces surfaces;
  BrowserPin pin;
  // Two visits and one step back leave a.test current with b.test ahead of it, hence no way back
  // but a way forward.
  ASSERT_TRUE(browser::navigate_browser_surface(surfaces, "one", "http://a.test/"));
  ASSERT_TRUE(browser::navigate_browser_surface(surfaces, "one", "http://b.test/"));
  ASSERT_TRUE(browser::browser_surface_go_back(surfaces, "one"));
  // The pin holds b.test while the surface shows a.test, so the current_url check below proves
  // that the address comes from the surface and not from the pin.
  pin.set({"one", "http://b.test/", std::nullopt, "2026-01-02T03:04:05Z"});
  Json status = browser_status(surfaces, pin);
  EXPECT_EQ(status["surface_id"], "one");
  EXPECT_EQ(status["current_url"], "http://a.test/");
  EXPECT_EQ(status["title"], "http://a.test/");
  EXPECT_EQ(status["can_go_back"], false);
  EXPECT_EQ(status["can_go_forward"], true);
  EXPECT_EQ(status["pin"]["pinned"], true);
  EXPECT_EQ(status["pin"]["surface_id"], "one");
  EXPECT_EQ(status["pin"]["pinned_at"], "2026-01-02T03:04:05Z");

  surfaces.create(std::string("two"));
  status = browser_status(surfaces, pin);
  EXPECT_EQ(status["surface_count"], 2);
  EXPECT_EQ(status["surfaces"], 2);
  // Either surface may come first, so callers must not rely on creation order once there are two.
  EXPECT_TRUE(status["surface_id"] == "one" || status["surface_id"] == "two");
}

}  // namespace
}  // namespace zelk::wiring

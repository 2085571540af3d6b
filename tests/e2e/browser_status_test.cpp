// The browser status through the built program: the bridge of fetched pages before any
// surface exists, then with two.
#include <gtest/gtest.h>

#include "support/host_restarts.h"

namespace zelk::testing {
namespace {

using BrowserStatusE2E = HostRestartTest;

TEST_F(BrowserStatusE2E, ReportsTheHttpBridgeWithoutSurfaces) {
  start();
  const Json status = ok("browser_status", {{"ignored", 1}});
  EXPECT_EQ(status["engine"], "browser-bridge-http");
  EXPECT_EQ(status["mode"], "agent_http_bridge");
  EXPECT_EQ(status["surface_count"], 0);
  EXPECT_EQ(status["surface_id"], nullptr);
  EXPECT_EQ(status["current_url"], nullptr);
  EXPECT_EQ(status["webview2_available"], false);
  EXPECT_EQ(status["pin"]["pinned"], false);
  ASSERT_EQ(status["capabilities"].size(), 11u);
  EXPECT_EQ(status["capabilities"][0], Json({{"mode", "preview_http_fallback"},
                                             {"name", "navigate"},
                                             {"note", "HTTP fetch fallback works"},
                                             {"supported", true}}));
  EXPECT_EQ(status.size(), 18u);
  EXPECT_EQ(status["platform"], "linux");
  EXPECT_EQ(status["surfaces"], 0);
  EXPECT_EQ(status["title"], nullptr);
  EXPECT_EQ(status["can_go_back"], false);
  EXPECT_EQ(status["can_go_forward"], false);

  // With two surfaces only the first listed one is described.
  ok("browser_surface_create", {{"id", "one"}});
  ok("browser_surface_create", {{"id", "two"}});
  const Json two = ok("browser_status");
  EXPECT_EQ(two["surface_count"], 2);
  EXPECT_EQ(two["surfaces"], 2);
  EXPECT_EQ(two["surface_id"], ok("browser_surface_list")[0]["id"]);
}

}  // namespace
}  // namespace zelk::testing

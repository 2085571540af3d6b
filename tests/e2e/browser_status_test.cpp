// The browser status through the built program: the bridge of fetched pages before any
// surface exists.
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
  // The surface commands are not served yet.
  EXPECT_EQ(error("browser_surface_list"), "command not yet wired in zelk-host: browser_surface_list");
}

}  // namespace
}  // namespace zelk::testing

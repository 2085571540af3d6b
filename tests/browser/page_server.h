#pragma once
// Pages for the browser bridge served on 127.0.0.1, loaded into a controller by navigation.
#include <gtest/gtest.h>

#include <string>

#include "browser/page_controller.h"
#include "support/fake_provider.h"

namespace zelk::browser::testing {

class PageServer {
 public:
  // Serves `html` (once) and navigates `page` to it; answers the URL.
  std::string load(BrowserPageController& page, const std::string& html,
                   const std::string& path = "/page", int status = 200) {
    server_.push(zelk::testing::ProviderScript::reply(status, html, "text/html"));
    std::string url = server_.base_url() + path;
    auto entry = page.navigate(url);
    EXPECT_TRUE(entry.has_value()) << (entry ? "" : entry.error().display());
    return url;
  }
  zelk::testing::FakeProvider& server() { return server_; }

 private:
  zelk::testing::FakeProvider server_;
};

}  // namespace zelk::browser::testing

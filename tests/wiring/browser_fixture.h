#pragma once
// A browser registry and pin of the test's own, a wiring service over them, and pages served
// from 127.0.0.1; commands go through the browser dispatcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "support/fake_provider.h"
#include "wiring/browser_dispatcher.h"

namespace zelk::wiring::dispatch_testing {

using Json = nlohmann::json;

class BrowserDispatchTest : public ::testing::Test {
 protected:
  BrowserDispatchTest() {
    service_.browser_surfaces = &surfaces_;
    service_.browser_pin = &pin_;
  }
  Json ok(std::string_view cmd, const Json& args = Json::object()) {
    auto answer = dispatch_browser_command(service_, cmd, args);
    EXPECT_TRUE(answer) << cmd << " " << args.dump() << ": " << answer.error().text;
    return answer ? *answer : Json();
  }
  std::string error(std::string_view cmd, const Json& args = Json::object()) {
    auto answer = dispatch_browser_command(service_, cmd, args);
    EXPECT_FALSE(answer) << cmd << " " << args.dump() << " -> " << answer->dump();
    return answer ? "" : answer.error().text;
  }
  bool has_surface(const std::string& id) {
    const Json listed = ok("browser_surface_list");
    return std::any_of(listed.begin(), listed.end(), [&](const Json& d) { return d["id"] == id; });
  }
  // Serves `html` once at `path`; answers its URL.
  std::string serve(const std::string& html, const std::string& path = "/page") {
    pages_.push(zelk::testing::ProviderScript::reply(200, html, "text/html"));
    return pages_.base_url() + path;
  }

  browser::BrowserSurfaces surfaces_;
  BrowserPin pin_;
  WiringService service_;
  zelk::testing::FakeProvider pages_;
};

}  // namespace zelk::wiring::dispatch_testing

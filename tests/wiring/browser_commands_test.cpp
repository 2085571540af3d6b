// The browser page and locator commands on a registry and pin of their own: which argument
// keys they read, what they pass to the bridge, and how navigation moves the pin.
#include "wiring/browser_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_provider.h"
#include "text/rfc3339.h"
#include "wiring/browser_args.h"
#include "wiring/commands.h"

namespace zelk::wiring {
namespace {

using Json = nlohmann::json;

constexpr const char* kFormPage =
    R"(<title>Form</title><input id="q" value="" placeholder="Find">)"
    R"(<button id="go" data-testid="go-btn">Go</button><a href="/docs">Docs</a>)";

class BrowserCommandsTest : public ::testing::Test {
 protected:
  BrowserCommandsTest() {
    service_.browser_surfaces = &surfaces_;
    service_.browser_pin = &pin_;
  }
  protocol::Answer route(std::string_view cmd, const Json& args) {
    auto answer = route_wiring_command(service_, cmd, args);
    EXPECT_TRUE(answer) << cmd << " is not routed";
    return answer ? std::move(*answer) : std::unexpected(protocol::Error("unrouted"));
  }
  Json ok(std::string_view cmd, const Json& args = Json::object()) {
    auto answer = route(cmd, args);
    EXPECT_TRUE(answer) << cmd << " " << args.dump() << ": " << answer.error().text;
    return answer ? *answer : Json();
  }
  std::string error(std::string_view cmd, const Json& args = Json::object()) {
    auto answer = route(cmd, args);
    EXPECT_FALSE(answer) << cmd << " " << args.dump() << " -> " << answer->dump();
    return answer ? "" : answer.error().text;
  }
  void open_form() {
    pages_.push(zelk::testing::ProviderScript::reply(200, kFormPage, "text/html"));
    ok("browser_navigate", {{"url", pages_.base_url() + "/form"}, {"id", "s"}});
  }
  std::string attribute(const std::string& name) {
    return ok("browser_execute_script",
              {{"script", "document.querySelector('#q').getAttribute('" + name + "')"}})["output"];
  }

  browser::BrowserSurfaces surfaces_;
  BrowserPin pin_;
  WiringService service_;
  zelk::testing::FakeProvider pages_;
};

TEST_F(BrowserCommandsTest, NavigationMovesThePinAndKeepsItsWorkspace) {
  pin_.set({"old", "http://x.test/", "ws-1", "2000-01-01T00:00:00Z"});
  const Json reply = ok("browser_navigate", {{"href", "http://docs.example/"}, {"id", 3}});
  EXPECT_EQ(reply["surface_id"], "old");
  BrowserPinRecord pinned = pin_.get();
  EXPECT_EQ(pinned.surface_id, "old");
  EXPECT_EQ(pinned.url, "http://docs.example/");
  EXPECT_EQ(pinned.workspace_id, "ws-1");
  ASSERT_TRUE(pinned.pinned_at);
  EXPECT_NE(*pinned.pinned_at, "2000-01-01T00:00:00Z");
  EXPECT_TRUE(text::parse_rfc3339(*pinned.pinned_at)) << *pinned.pinned_at;

  // A failed navigation leaves the pin alone; so does one without a URL.
  EXPECT_EQ(error("browser_navigate", {{"url", "gopher://x"}}),
            "Navigation error: unsupported url: gopher://x");
  EXPECT_EQ(error("browser_navigate", {{"surface_id", "old"}}), "url required");
  EXPECT_EQ(pin_.get().surface_id, "old");
  EXPECT_EQ(pin_.get().url, "http://docs.example/");
  // An empty pinned id is no pin: the bridge's default surface navigates.
  pin_.set({"", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(ok("browser_navigate", {{"path", "http://test/"}})["surface_id"], "old");
}

TEST_F(BrowserCommandsTest, LocatorCommandsReadTheirOwnKeys) {
  open_form();
  // Kind defaults to css; resolve and click take the value under `input`, the others do not.
  EXPECT_EQ(ok("browser_click_locator", {{"input", "#go"}}), "#go");
  EXPECT_EQ(error("browser_fill_locator", {{"input", "#q"}}), "value required");
  EXPECT_EQ(ok("browser_find_testid", {{"test_id", "go-btn"}}), "[data-testid=\"go-btn\"]");
  EXPECT_EQ(ok("browser_find_role", {{"role", "button"}, {"name", "Go"}}), "#go");
  EXPECT_EQ(error("browser_find_testid", {{"testid", 1}}),
            "browser_find_testid: locator value required");
  EXPECT_EQ(error("browser_find_placeholder"), "browser_find_placeholder: locator value required");
  // An empty kind is passed on, not replaced.
  EXPECT_EQ(error("browser_resolve_locator", {{"kind", ""}, {"value", "#q"}}),
            "Automation error: unknown locator kind '' "
            "(use css|testid|placeholder|label|role|text|title|alt|role_text)");
  // `type` is an alias of `kind` for the generic commands.
  EXPECT_EQ(ok("browser_resolve_locator", {{"type", "placeholder"}, {"locator", "Find"}}),
            "[placeholder=\"Find\"]");

  ok("browser_fill_locator", {{"value", "#q"}, {"fill", "from fill"}});
  EXPECT_EQ(attribute("value"), "from fill");
  ok("browser_press_locator", {{"value", "#q"}});
  EXPECT_EQ(attribute("data-zelk-key"), "Enter");
  ok("browser_press_locator", {{"value", "#q"}, {"code", "Tab"}});
  EXPECT_EQ(attribute("data-zelk-key"), "Tab");
  EXPECT_EQ(ok("browser_hover_locator", {{"name", "#q"}, {"surface_id", " s "}}), "#q");
  EXPECT_EQ(attribute("data-zelk-hover"), "1");
}

TEST_F(BrowserCommandsTest, SelectorCommandsAndTheirArgumentErrors) {
  open_form();
  // `input` is the fill value, never the fill selector.
  EXPECT_EQ(error("browser_fill", {{"input", "#q"}}), "selector required");
  EXPECT_EQ(ok("browser_fill", {{"sel", "#q"}, {"input", "typed"}}),
            Json({{"ok", true}, {"selector", "#q"}}));
  EXPECT_EQ(attribute("value"), "typed");
  // An empty fill value reaches the bridge, which refuses it and changes nothing.
  EXPECT_EQ(error("browser_fill", {{"css", "#q"}}), "Automation error: fill value cannot be empty");
  EXPECT_EQ(attribute("value"), "typed");
  EXPECT_EQ(error("browser_click", {{"selector", "#missing"}}).substr(0, 18), "Automation error: ");
  EXPECT_EQ(error("browser_execute_script", {{"script", 1}}), "script required");
  EXPECT_EQ(ok("browser_find", {{"text", "go"}}), Json::array({"Form Go Docs"}));
}

TEST(BrowserArgs, SurfaceIdsAreRegisteredAsGiven) {
  browser::BrowserSurfaces surfaces;
  // Without an id: the default surface, the same one each time.
  const std::string first = resolve_browser_surface_id(surfaces, Json(nullptr));
  EXPECT_TRUE(first.starts_with("browser:"));
  EXPECT_EQ(resolve_browser_surface_id(surfaces, {{"id", 5}}), first);
  // An unknown id is registered untrimmed; a known one keeps its page.
  EXPECT_EQ(resolve_browser_surface_id(surfaces, {{"surfaceId", " pad "}}), " pad ");
  ASSERT_TRUE(browser::navigate_browser_surface(surfaces, first, "http://a.test/"));
  EXPECT_EQ(resolve_browser_surface_id(surfaces, {{"surface_id", first}}), first);
  EXPECT_EQ(surfaces.list().size(), 2u);
  auto status = browser::read_browser_surface_status(surfaces, first);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->url, "http://a.test/");
  EXPECT_TRUE(surfaces.ensure_exists(" pad "));
}

TEST(BrowserArgs, GeometryKeysAndTheirFallbacks) {
  struct Case {
    const char* args;
    double x, y, width, height, dpi_scale;
    bool visible;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({})", 0, 0, 0, 0, 1, true},
           {R"({"x": 10, "y": 2.5, "width": 800, "height": 600})", 10, 2.5, 800, 600, 1, true},
           {R"({"geometry": {"w": 800, "width": "wide"}})", 0, 0, 0, 0, 1, true},
           {R"({"geometry": {"w": 800, "h": 90, "dpiScale": 2, "visible": false}})", 0, 0, 800,
            90, 2, false},
           {R"({"geometry": {"dpi_scale": "x", "dpiScale": 2, "visible": "no"}})", 0, 0, 0, 0, 1,
            true},
           // A present geometry that is no object has no keys: the outer ones are not read.
           {R"({"geometry": null, "width": 800})", 0, 0, 0, 0, 1, true},
       }) {
    const browser::BrowserGeometry g = read_browser_geometry(Json::parse(c.args));
    EXPECT_EQ(g.x, c.x) << c.args;
    EXPECT_EQ(g.y, c.y) << c.args;
    EXPECT_EQ(g.width, c.width) << c.args;
    EXPECT_EQ(g.height, c.height) << c.args;
    EXPECT_EQ(g.dpi_scale, c.dpi_scale) << c.args;
    EXPECT_EQ(g.visible, c.visible) << c.args;
  }
}

}  // namespace
}  // namespace zelk::wiring

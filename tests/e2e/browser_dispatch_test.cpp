// The browser dispatcher through the built program: every browser name, surfaces and tabs,
// the pin, task spaces and browser programs; then the agents' browser tools in a turn
// against the loopback provider, with pages served from 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/fake_provider.h"
#include "support/host_restarts.h"
#include "support/sse_script.h"
#include "support/tool_results.h"

namespace zelk::testing {
namespace {

// Exercises the browser dispatcher in two ways: by sending commands straight to the host, and by
// letting a scripted model call the agents' browser tools during a chat turn. The first test is
// one long session in which surfaces, the pin and task spaces carry over from step to step, so its
// counts depend on the cleanup after the opening walk and its last step ends the host. The second
// uses two fake servers, one for web pages and one for the model, each with its own queue of
// replies that must be filled before the request that uses it.
constexpr const char* kShop =
    R"(<html><head><title>Shop</title></head><body><input id="q" value="">)"
    R"(<button id="buy">Buy now</button></body></html>)";

// The walk in the first test goes through this table, whose length is fixed by a static_assert
// there, so adding or removing a name means changing that number too. `system_listen_ports`
// belongs to it despite its different prefix.
constexpr std::string_view kBrowserNames[] = {"browser_navigate",
                                              "browser_go_back",
                                              "browser_go_forward",
                                              "browser_reload",
                                              "browser_wait",
                                              "browser_scroll",
                                              "browser_snapshot",
                                              "browser_take_screenshot",
                                              "browser_execute_script",
                                              "browser_find",
                                              "browser_click",
                                              "browser_fill",
                                              "browser_select",
                                              "browser_ready",
                                              "browser_console_list",
                                              "browser_resolve_locator",
                                              "browser_click_locator",
                                              "browser_fill_locator",
                                              "browser_type_locator",
                                              "browser_press_locator",
                                              "browser_hover_locator",
                                              "browser_find_role",
                                              "browser_find_label",
                                              "browser_find_testid",
                                              "browser_find_placeholder",
                                              "browser_surface_create",
                                              "browser_surface_attach",
                                              "browser_surface_resize",
                                              "browser_surface_set_visible",
                                              "browser_surface_close",
                                              "browser_surface_list",
                                              "browser_hide_all",
                                              "browser_tab_switch",
                                              "browser_tab_close",
                                              "browser_pin_clear",
                                              "browser_capabilities",
                                              "browser_task_space_open",
                                              "browser_task_space_list",
                                              "browser_task_space_close",
                                              "browser_status",
                                              "browser_pin_get",
                                              "browser_pin_status",
                                              "browser_pin_set",
                                              "browser_local_ports",
                                              "system_listen_ports",
                                              "browser_run",
                                              "browser_cdp",
                                              "browser_cdp_send",
                                              "browser_pdf",
                                              "browser_screencast",
                                              "browser_screencast_start",
                                              "browser_screencast_stop",
                                              "browser_network_route",
                                              "browser_network_har",
                                              "browser_emulate_media",
                                              "browser_tracing_start",
                                              "browser_tracing_stop",
                                              "browser_set_geolocation"};

// Adds a page server and a provider key to the restartable host. The base class calls `options()`
// through the override, so `start()` without arguments uses these settings.
class BrowserDispatchE2E : public HostRestartTest {
 protected:
  HostOptions options() const override {
    HostOptions o = host_options();
    // Assigns the whole list, so environment entries already set by `host_options()` would be
    // replaced, not extended.
    o.env = {{"OPENAI_API_KEY", "sk-e2e"}};
    return o;
  }
  // Queues the page and answers its URL without loading it. The caller has to navigate there
  // before another queued page is wanted, since the replies are handed out in order.
  std::string serve(const std::string& html, const std::string& path) {
    pages_.push(ProviderScript::reply(200, html, "text/html"));
    return pages_.base_url() + path;
  }

  FakeProvider pages_;
};

TEST_F(BrowserDispatchE2E, EveryNameAnswersAndSurfacesPinTaskSpacesAndProgramsWork) {
  start();
  // Catches a change to the table at compile time, before the walk can run with a name lost.
  static_assert(std::size(kBrowserNames) == 58);
  for (std::string_view name : kBrowserNames) {
    // All the names get the same two arguments: `ms` keeps `browser_wait` to a millisecond, and
    // `id` gives a surface to the commands that need one. Many names lack something else they
    // require, so an error is acceptable as long as it isn't one of the two that mean the name was
    // not recognised.
    const Json response = host().call(name, {{"ms", 1}, {"id", "walk"}});
    const std::string error = response.value("error", "");
    EXPECT_FALSE(error.starts_with("command not yet wired") || error.starts_with("unknown browser"))
        << name << ": " << error;
    // The prefix covers both `browser_cdp` and `browser_cdp_send`. These names answer with a
    // normal result that has the refusal inside it, naming the method and the platform.
    if (name.starts_with("browser_cdp") || name == "browser_set_geolocation") {
      EXPECT_EQ(response["result"]["error"]["method"], name);
      EXPECT_EQ(response["result"]["platform"], "linux");
    }
  }
  // Command names are matched exactly: a capital letter or a trailing blank makes a different
  // name, and the message repeats it as sent.
  EXPECT_EQ(error("Browser_navigate"), "command not yet wired in zelk-host: Browser_navigate");
  EXPECT_EQ(error("browser_navigate "), "command not yet wired in zelk-host: browser_navigate ");
  // What the walk opened goes again.
  ok("browser_pin_clear");
  // The list is fetched once and outlives the loop, so closing surfaces doesn't disturb the
  // iteration. Without this cleanup the count of two surfaces further down would be wrong.
  for (const Json& surface : ok("browser_surface_list"))
    ok("browser_surface_close", {{"id", surface["id"]}});

  // Surfaces: the description after the first load, or the new surface when it fails.
  const std::string home = serve("<title>Home</title>", "/home");
  const Json created = ok("browser_surface_create", {{"initialUrl", home}});
  EXPECT_EQ(created["current_url"], home);
  EXPECT_EQ(created["title"], "Home");
  // The host picks the id when the call gives none, so it is kept for the later steps.
  const std::string first = created["id"];
  // The address can't be loaded, but the command still succeeds and `s2` exists with a null URL.
  // The list below counts it.
  EXPECT_EQ(ok("browser_surface_create", {{"id", "s2"}, {"url", "ftp://x"}})["current_url"],
            nullptr);
  // Only a width is sent, under its short key `w`; the height stays at 0.
  const Json resized = ok("browser_surface_resize", {{"id", first}, {"w", 800}});
  EXPECT_EQ(resized["geometry"]["width"], 800.0);
  EXPECT_EQ(resized["geometry"]["height"], 0.0);
  // Attaching shows the surface even though the call asks for `visible` false. Hiding it takes the
  // separate command below, which accepts `show`.
  const Json attached = ok("browser_surface_attach", {{"id", "s2"}, {"visible", false}});
  EXPECT_EQ(attached["geometry"]["visible"], true);
  EXPECT_EQ(attached["attached"], true);
  EXPECT_EQ(
      ok("browser_surface_set_visible", {{"id", "s2"}, {"show", false}})["geometry"]["visible"],
      false);
  EXPECT_EQ(ok("browser_hide_all"), Json({{"hidden", true}, {"ok", true}}));
  // Hiding keeps the surfaces: both are still listed.
  EXPECT_EQ(ok("browser_surface_list").size(), 2u);

  // The pin: set without a live surface, read two ways, moved by a tab switch.
  EXPECT_EQ(error("browser_pin_set", {{"id", 5}}), "surface_id required to pin");
  const Json pinned =
      ok("browser_pin_set", {{"surfaceId", "elsewhere"}, {"url", "http://u.test/"}});
  // The pin may name a surface this host doesn't have; it is stored all the same and reported as
  // not live.
  EXPECT_EQ(pinned["live"], false);
  EXPECT_EQ(
      pinned["note"],
      "Pin set (Electron UI portal may own the real BrowserView; host manager may not list it).");
  // Kept for comparison after the tab switch, to tell which fields of the pin change and which
  // stay.
  const Json before = ok("browser_pin_get");
  EXPECT_EQ(before, ok("browser_pin_status"));
  // The reply gives the tab's own URL, but the pin read next still has the URL from
  // `browser_pin_set`.
  EXPECT_EQ(ok("browser_tab_switch", {{"tab_id", first}}),
            Json({{"ok", true}, {"surface_id", first}, {"switched", true}, {"url", home}}));
  const Json switched = ok("browser_pin_get");
  // Only the surface id moved. The URL and the time of pinning are those of the earlier pin, so
  // the pinned URL doesn't have to match the page of the pinned surface.
  EXPECT_EQ(switched["surface_id"], first);
  EXPECT_EQ(switched["url"], before["url"]);
  EXPECT_EQ(switched["pinned_at"], before["pinned_at"]);
  EXPECT_EQ(ok("browser_tab_close", {{"id", first}})["closed"], true);
  // Closing the pinned tab leaves the pin pointing at it; it takes `browser_pin_clear` to remove
  // it.
  EXPECT_EQ(ok("browser_pin_status")["surface_id"], first);
  EXPECT_EQ(ok("browser_surface_close", {{"id", "s2"}})["closed"], true);
  // Closing an id that is already gone is no error, just `closed` false.
  EXPECT_EQ(ok("browser_surface_close", {{"id", "s2"}})["closed"], false);
  EXPECT_EQ(ok("browser_pin_clear"),
            Json({{"ok", true}, {"pinned", false}, {"surface_id", nullptr}}));

  // Task spaces.
  const Json research = ok("browser_task_space_open", {{"name", " Research "}});
  EXPECT_EQ(research["reused"], false);
  // The reply to opening repeats the name with its blanks, while the list further down has it
  // trimmed.
  EXPECT_EQ(research["name"], " Research ");
  // Names are compared without regard to case or surrounding blanks, so "research" finds "
  // Research " and gets the same surface back.
  const Json again = ok("browser_task_space_open", {{"name", "research"}});
  EXPECT_EQ(again["reused"], true);
  EXPECT_EQ(again["surface_id"], research["surface_id"]);
  EXPECT_EQ(ok("browser_task_space_list")["task_spaces"][0]["name"], "Research");
  EXPECT_EQ(ok("browser_task_space_close", {{"name", "RESEARCH"}})["closed"], true);
  // A missing task space is reported inside a successful result, so the check goes through `ok`
  // and not `error`.
  EXPECT_EQ(ok("browser_task_space_close", {{"name", "RESEARCH"}}),
            Json({{"closed", false}, {"error", "task space not found"}, {"ok", false}}));

  // Programs.
  const std::string shop = serve(kShop, "/shop");
  // One step per line, with the text after `#` dropped as a comment, which makes four steps: goto,
  // snapshot, scroll and wait.
  const Json ran =
      ok("browser_run",
         {{"script", "goto " + shop + " # note\nsnapshot\nscroll dy=-200\nwait 250ms"}});
  EXPECT_EQ(ran["ok"], true);
  EXPECT_EQ(ran["steps_executed"], 4);
  // Step results are strings, so the scroll's object appears as JSON text and has to be compared
  // as such.
  EXPECT_EQ(ran["results"][2]["result"], R"({"delta_y":-200,"ok":true})");
  EXPECT_EQ(ran["results"][3]["result"], "slept 250ms");
  // The page snapshot is also given at the top level of the reply, besides the results of the
  // steps.
  EXPECT_EQ(ran["snapshot"],
            "- document \"Shop\"\n  - textbox [ref=e1, loc=#q]\n  - button \"Buy now\" [ref=e2, "
            "loc=#buy]");
  const std::string again_shop = serve(kShop, "/again");
  // A script may also be a JSON array written as a string. The action is accepted with a capital
  // letter, unlike the command names above.
  const Json open =
      ok("browser_run", {{"script", "[{\"action\":\"Open\",\"url\":\"" + again_shop + "\"}]"}});
  EXPECT_EQ(open["results"][0]["result"],
            "navigated to " + again_shop + " (Shop) [agent HTTP bridge]");
  // The first step fails because nothing on the page matches `#none`. With `stop_on_error` false
  // the wait still runs, so two steps count as executed while `failed_at` keeps index 0 and the
  // whole program reports `ok` false.
  const Json went_on = ok(
      "browser_run",
      {{"stop_on_error", false},
       {"steps", {{{"action", "click"}, {"selector", "#none"}}, {{"action", "wait"}, {"ms", 1}}}}});
  EXPECT_EQ(went_on["ok"], false);
  EXPECT_EQ(went_on["failed_at"], 0);
  EXPECT_EQ(went_on["steps_executed"], 2);
  // An empty list of steps is treated as if none had been given.
  EXPECT_EQ(error("browser_run", {{"steps", Json::array()}}),
            "browser.run: missing steps or script");

  // A program pausing when the front end goes away does not hold up the host's exit.
  const auto started = std::chrono::steady_clock::now();
  // `send` doesn't wait for an answer, so stdin can be closed while the program is pausing. Its
  // two waits add up to 60 seconds, so an exit within 20 shows that the pause was cut short.
  host().send("browser_run", {{"script", "wait 30s\nwait 30s"}});
  host().close_stdin();
  // The exit code has to be 0 as well: the host must end in the normal way, not by a crash.
  EXPECT_EQ(host().wait_exit(std::chrono::seconds(20)), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST_F(BrowserDispatchE2E, AgentsBrowseThroughTheirTools) {
  start();
  // Stands in for the model, apart from `pages_`, so that page fetches and model requests don't
  // take each other's queued replies.
  FakeProvider model;
  const std::string shop = serve(kShop, "/shop");
  // The turn takes three model replies: this navigation, a batch of calls and a closing text. The
  // navigation comes in a reply of its own so that the page is loaded before the batch begins.
  model.push(calls_reply({{"nav", "zelk_browser_navigate", Json{{"url", shop}}}}));
  // The order of the calls counts: `click` uses the reference e2 that `snap` hands out, and `eval`
  // reads the value `type` has entered.
  model.push(
      calls_reply({{"snap", "zelk_browser_snapshot"},
                   {"click", "zelk_browser_click", Json{{"selector", "e2"}}},
                   {"type", "zelk_browser_type", Json{{"selector", "#q"}, {"text", "shoes"}}},
                   {"eval", "zelk_browser_eval",
                    Json{{"script", "document.querySelector('#q').getAttribute('value')"}}},
                   {"shot", "zelk_browser_screenshot"},
                   {"tabs", "zelk_browser_tabs"},
                   {"run", "zelk_browser_run", Json{{"script", "eval document.title"}}},
                   {"ready", "zelk_browser_ready"},
                   {"console", "zelk_browser_console"},
                   {"cookies", "zelk_browser_cookies_set", Json{{"name", "sid"}}},
                   {"close", "zelk_browser_tab_close"}}));
  // A reply without tool calls ends the turn.
  model.push(text_reply("browsed"));
  // `base_url` sends the model requests to the fake server. The tool results are read afterwards
  // from what that server received.
  const Json turn = ok("agent_chat_send", {{"message", "shop"},
                                           {"conversation_id", "conv"},
                                           {"request_id", "req-1"},
                                           {"base_url", model.base_url()},
                                           {"mode", "execute"}});
  ASSERT_TRUE(turn.is_object()) << turn.dump();

  // Results are looked up by the call id given in the scripted replies, such as "nav".
  EXPECT_EQ(tool_result_of(model, "nav"), "navigated to " + shop + " (Shop) [agent HTTP bridge]");
  EXPECT_EQ(tool_result_of(model, "snap"),
            "- document \"Shop\"\n  - textbox [ref=e1, loc=#q]\n  - button \"Buy now\" [ref=e2, "
            "loc=#buy]");
  EXPECT_EQ(tool_result_of(model, "click"), R"({"ok":true,"selector":"e2"})");
  // The tool answers with an object, where `browser_type_locator` answers with a plain string.
  EXPECT_EQ(tool_result_of(model, "type"), R"({"ok":true,"selector":"#q"})");
  EXPECT_EQ(tool_result_of(model, "eval"), "shoes");

  // The tool result holds a description of a file and not the image bytes, so the file itself is
  // examined next.
  const Json shot = Json::parse(tool_result_of(model, "shot"));
  EXPECT_EQ(shot["mode"], "browser_bridge_png");
  EXPECT_EQ(shot["ok"], true);
  const std::string path = shot["path"];
  struct stat info {};
  // `lstat` doesn't follow a symbolic link, so a link at this path would be judged by its own mode
  // and size. The check is an ASSERT because the lines below would otherwise read an unfilled
  // structure.
  ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
  // The mask drops the file type bits, leaving read and write for the owner and nothing for group
  // or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // `st_size` is signed, so it is cast to the unsigned type of the reported count before the two
  // are compared.
  EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), shot["bytes"].get<std::uint64_t>());

  const Json tabs = Json::parse(tool_result_of(model, "tabs"));
  // The calls of the whole turn shared one surface; none of them opened a second.
  EXPECT_EQ(tabs["count"], 1);
  EXPECT_EQ(tabs["tabs"][0]["url"], shop);
  const Json program = Json::parse(tool_result_of(model, "run"));
  EXPECT_EQ(program["results"][0]["result"], "Shop");
  const Json ready = Json::parse(tool_result_of(model, "ready"));
  EXPECT_EQ(ready["url"], shop);
  EXPECT_EQ(ready["ready"], false) << "no native runtime here";
  const Json console = Json::parse(tool_result_of(model, "console"));
  EXPECT_EQ(console["ok"], true);
  EXPECT_EQ(console["messages"], Json::array());
  // An unsupported tool answers with a description of what is lacking, so the model gets a result
  // it can read and the turn goes on.
  EXPECT_EQ(Json::parse(tool_result_of(model, "cookies")),
            Json({{"capability", "cookies_storage"},
                  {"reason", "not_supported until WebView2 cookie binding"},
                  {"supported", false},
                  {"tool", "zelk_browser_cookies_set"}}));
  // Closing a tab needs an explicit id, even though a surface is pinned. The failure reaches the
  // model as text beginning with "error: " and the turn still completes.
  EXPECT_EQ(tool_result_of(model, "close"), "error: surface_id required");
  // The model's navigation pinned the surface it used.
  EXPECT_EQ(ok("browser_pin_get")["url"], shop);
}

}  // namespace
}  // namespace zelk::testing

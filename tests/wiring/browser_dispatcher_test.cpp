// The browser dispatcher on a registry and pin of its own: which names it serves, the typed
// refusal, the surface and tab commands, the pin commands and task spaces.
#include "wiring/browser_dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "browser_fixture.h"
#include "text/rfc3339.h"

namespace zelk::wiring::dispatch_testing {
namespace {

constexpr const char* kHome = "<html><head><title>Home</title></head><body>hi</body></html>";

// The expected refusal for an engine operation. It is compared with a successful answer, not an
// error: the refusal is in the body, with `ok` false and a typed `error` object that names the
// command twice, in `message` and in `method`.
Json not_supported(const std::string& name) {
  return {
      {"error",
       {{"code", "not_supported"},
        {"message",
         name + ": CDP / advanced browser control is not available on Windows host agent path"},
        {"method", name}}},
      {"note", "Honest fail-closed \u2014 same contract as Mac not_supported for CDP-class ops."},
      {"ok", false},
      {"platform", "linux"},
      {"supported", false}};
}

using BrowserDispatcher = BrowserDispatchTest;

TEST_F(BrowserDispatcher, NamesMatchWholeAndEngineOperationsAreRefusedUnread) {
  const auto names = browser_command_names();
  EXPECT_EQ(names.size(), 58u);
  // The dispatcher also serves a name without the `browser_` prefix, so the prefix alone does not
  // tell which commands are its own.
  EXPECT_TRUE(std::find(names.begin(), names.end(), "system_listen_ports") != names.end());
  // Names are compared exactly: another letter case, a blank at either end, and a bare prefix are
  // all unknown. The error repeats the name as it was sent, blanks included.
  for (const char* name : {"Browser_navigate", "browser_navigate ", " browser_status",
                           "browser_console", "browser_pin", "browser_"}) {
    EXPECT_EQ(error(name), std::string("unknown browser command: ") + name);
  }
  const char* refused[] = {
      "browser_cdp",           "browser_cdp_send",         "browser_pdf",
      "browser_screencast",    "browser_screencast_start", "browser_screencast_stop",
      "browser_network_route", "browser_network_har",      "browser_emulate_media",
      "browser_tracing_start", "browser_tracing_stop",     "browser_set_geolocation"};
  for (const char* name : refused) {
    // Null, a text and an object with a wrongly typed field all get the same answer. If a command
    // began to check its arguments first, one of the three would give an argument error instead.
    for (const Json& args : {Json(nullptr), Json("text"), Json({{"latitude", "x"}})}) {
      EXPECT_EQ(ok(name, args), not_supported(name)) << name << " " << args.dump();
    }
  }
  // None of the refused commands registered a surface on its way, not even the default one.
  EXPECT_TRUE(surfaces_.list().empty());
  // With no surface at all, hiding them all still answers.
  EXPECT_EQ(ok("browser_hide_all"), Json({{"hidden", true}, {"ok", true}}));
  EXPECT_EQ(ok("browser_surface_list"), Json::array());
}

TEST_F(BrowserDispatcher, SurfacesAreCreatedPlacedShownHiddenAndClosed) {
  // The page is queued for one request, and creating the surface with its URL uses it up. The
  // title checked below therefore comes from that load.
  const std::string home = serve(kHome, "/home");
  const Json created = ok("browser_surface_create", {{"initialUrl", home}});
  const std::string id = created["id"];
  EXPECT_TRUE(id.starts_with("browser:")) << id;
  EXPECT_EQ(created["current_url"], home);
  EXPECT_EQ(created["title"], "Home");
  // Creating a surface does not attach it. Its geometry starts at zero size and scale 1 but
  // already counts as visible.
  EXPECT_EQ(created["attached"], false);
  EXPECT_EQ(created["geometry"], Json({{"dpi_scale", 1.0},
                                       {"height", 0.0},
                                       {"visible", true},
                                       {"width", 0.0},
                                       {"x", 0.0},
                                       {"y", 0.0}}));
  // A page that cannot load still answers the new surface.
  const Json failed = ok("browser_surface_create", {{"id", "tab-2"}, {"url", "ftp://nowhere"}});
  EXPECT_EQ(failed["id"], "tab-2");
  // The URL that failed to load is not kept: the surface is registered under the given id, with a
  // null `current_url`.
  EXPECT_EQ(failed["current_url"], nullptr);

  // Attaching shows the surface whatever the front end says; a present `width` that is no
  // number wins over `w`.
  const Json attached =
      ok("browser_surface_attach",
         {{"id", id},
          {"geometry", {{"x", 5}, {"w", 800}, {"width", "wide"}, {"h", 600}, {"visible", false}}}});
  EXPECT_EQ(attached["attached"], true);
  EXPECT_EQ(attached["geometry"]["visible"], true);
  // The width "wide" is no number and falls back to 0, although `w` offers 800. The height comes
  // from `h`, because no `height` key is present to take precedence.
  EXPECT_EQ(attached["geometry"]["width"], 0.0);
  EXPECT_EQ(attached["geometry"]["height"], 600.0);
  // Resizing with only `w` keeps x and y.
  const Json resized = ok("browser_surface_resize", {{"id", id}, {"w", 800}});
  // Here the size is given directly in the arguments, without a `geometry` object.
  EXPECT_EQ(resized["geometry"]["width"], 800.0);
  // A size that is left out becomes 0, so the height of 600 set by attaching is lost. Position
  // behaves differently: x stays 5.
  EXPECT_EQ(resized["geometry"]["height"], 0.0);
  EXPECT_EQ(resized["geometry"]["x"], 5.0);
  EXPECT_EQ(resized["current_url"], home);
  // An id the registry does not know is registered as given, then changed.
  EXPECT_EQ(ok("browser_surface_resize", {{"surface_id", " new "}, {"height", 7}})["id"], " new ");
  EXPECT_TRUE(has_surface(" new "));

  struct Visibility {
    Json args;
    bool visible;
  };
  // The state can be sent as `visible`, `show` or `value`, and without any of them the surface is
  // shown. A `visible` that is present but no boolean counts as true, and even a null one keeps
  // `show` from being read. The cases share one surface, so the first expected true follows a
  // hidden state and cannot be a leftover.
  for (const auto& [args, visible] :
       std::vector<Visibility>{{{{"show", false}}, false},
                               {{{"visible", "no"}}, true},
                               {{{"value", false}}, false},
                               {Json::object(), true},
                               {{{"visible", nullptr}, {"show", false}}, true}}) {
    // The case is copied because its arguments are const and every call also needs the surface id.
    Json sent = args;
    sent["id"] = id;
    EXPECT_EQ(ok("browser_surface_set_visible", sent)["geometry"]["visible"], visible)
        << args.dump();
  }

  EXPECT_EQ(ok("browser_hide_all"), Json({{"hidden", true}, {"ok", true}}));
  // By now the list holds the first surface, "tab-2" and " new ", so this covers surfaces made by
  // creating as well as by resizing.
  for (const Json& d : ok("browser_surface_list"))
    EXPECT_EQ(d["geometry"]["visible"], false) << d["id"];

  // Closing can be repeated: the second call still answers `ok`, and `closed` tells whether there
  // was anything to close. An id that is no text is an error instead, as if none had been given.
  EXPECT_EQ(ok("browser_surface_close", {{"surfaceId", id}}),
            Json({{"closed", true}, {"id", id}, {"ok", true}}));
  EXPECT_EQ(ok("browser_surface_close", {{"id", id}}),
            Json({{"closed", false}, {"id", id}, {"ok", true}}));
  EXPECT_EQ(error("browser_surface_close", {{"id", 3}}), "id required");
  EXPECT_FALSE(has_surface(id));
}

TEST_F(BrowserDispatcher, TabsMoveThePinAndClosingLeavesIt) {
  ok("browser_surface_create", {{"id", "t1"}});
  ok("browser_surface_create", {{"id", "t2"}, {"url", serve(kHome)}});
  // The pin starts with values that no command here would produce, so each field that a switch
  // leaves alone can be recognised afterwards.
  pin_.set({"t1", "http://kept.test/", "ws", "2020-01-01T00:00:00Z"});

  EXPECT_EQ(ok("browser_tab_switch", {{"tab_id", "t2"}}),
            Json({{"ok", true},
                  {"surface_id", "t2"},
                  {"switched", true},
                  {"url", pages_.base_url() + "/page"}}));
  BrowserPinRecord pin = pin_.get();
  EXPECT_EQ(pin.surface_id, "t2");
  // Switching replaces just the surface id in the pin. The reply reports the URL of the page in
  // t2, while the pin keeps the URL, time and workspace it had before.
  EXPECT_EQ(pin.url, "http://kept.test/");
  EXPECT_EQ(pin.pinned_at, "2020-01-01T00:00:00Z");
  EXPECT_EQ(pin.workspace_id, "ws");
  const Json t2 = ok("browser_surface_list");
  for (const Json& d : t2) {
    if (d["id"] == "t2") {
      EXPECT_EQ(d["attached"], true);
    }
  }

  // The surface is looked up before the pin moves, so an unknown tab leaves the pin on t2.
  EXPECT_EQ(error("browser_tab_switch", {{"id", "nope"}}),
            "Internal error: browser surface not found: nope");
  EXPECT_EQ(pin_.get().surface_id, "t2");
  // `tab` is not among the keys read for the id, so this fails like a call without arguments,
  // although t1 exists.
  EXPECT_EQ(error("browser_tab_switch", {{"tab", "t1"}}), "surface_id required");
  EXPECT_EQ(error("browser_tab_close"), "surface_id required");

  EXPECT_EQ(ok("browser_tab_close", {{"tab_id", "t2"}}),
            Json({{"closed", true}, {"ok", true}, {"surface_id", "t2"}}));
  EXPECT_EQ(ok("browser_tab_close", {{"tab_id", "t2"}})["closed"], false);
  // The pin now names a surface that is no longer registered. Code that reads the pin must allow
  // for that.
  EXPECT_EQ(pin_.get().surface_id, "t2");
}

TEST_F(BrowserDispatcher, PinIsSetReadAndCleared) {
  // A number as id and arguments that are no object both count as a missing id, and neither
  // touches the pin.
  EXPECT_EQ(error("browser_pin_set", {{"id", 4}}), "surface_id required to pin");
  EXPECT_EQ(error("browser_pin_set", "tab"), "surface_id required to pin");
  EXPECT_FALSE(pin_.get().surface_id);

  // An id unknown to the registry can be pinned. The reply then says so with `live` false and
  // another note, and no surface is needed beforehand.
  const Json ghost = ok("browser_pin_set", {{"surfaceId", "ghost"}, {"url", "http://a.test/"}});
  EXPECT_EQ(ghost, Json({{"live", false},
                         {"note",
                          "Pin set (Electron UI portal may own the real BrowserView; host manager "
                          "may not list it)."},
                         {"ok", true},
                         {"pinned", true},
                         {"surface_id", "ghost"},
                         {"url", "http://a.test/"}}));
  ok("browser_surface_create", {{"id", "live-1"}});
  const Json live = ok("browser_pin_set", {{"surface_id", "live-1"}, {"workspaceId", "ws-9"}});
  EXPECT_EQ(live["live"], true);
  EXPECT_EQ(live["note"], "Pin set and surface is live in host manager.");
  // Neither the page of the live surface nor the URL of the earlier pin fills in a URL that was
  // not sent.
  EXPECT_EQ(live["url"], nullptr);

  const Json got = ok("browser_pin_get");
  EXPECT_EQ(got, ok("browser_pin_status"));
  EXPECT_EQ(got["surface_id"], "live-1");
  EXPECT_EQ(got["workspace"], "ws-9");
  EXPECT_EQ(got["url"], nullptr) << "a new pin keeps no URL of the last one";
  EXPECT_TRUE(text::parse_rfc3339(got["pinned_at"].get<std::string>()));

  EXPECT_EQ(ok("browser_pin_clear"),
            Json({{"ok", true}, {"pinned", false}, {"surface_id", nullptr}}));
  // A cleared pin is still reported, with null fields, so readers get an answer rather than an
  // error.
  const Json cleared = ok("browser_pin_status");
  EXPECT_EQ(cleared["pinned"], false);
  EXPECT_EQ(cleared["pinned_at"], nullptr);
  EXPECT_EQ(cleared["workspace"], nullptr);

  const Json caps = ok("browser_capabilities");
  EXPECT_EQ(caps["agent_path"], "browser_bridge_http");
  EXPECT_EQ(caps["ui_portal"], "electron_browser_view");
  // The list names five operations, fewer than the twelve refused in the first test, so it is no
  // complete list of what gets the refusal.
  EXPECT_EQ(caps["not_supported"],
            Json({"browser_cdp", "browser_screencast", "browser_network_route", "browser_pdf",
                  "browser_tracing_start"}));
  // The capabilities embed the same object that the pin status answers, here that of the cleared
  // pin.
  EXPECT_EQ(caps["pin"], cleared);
  EXPECT_EQ(caps["capabilities"].size(), 11u);
}

TEST_F(BrowserDispatcher, TaskSpacesLiveInThePin) {
  const std::string home = serve(kHome, "/research");
  const Json opened = ok("browser_task_space_open", {{"name", "Research"}, {"url", home}});
  const std::string surface = opened["surface_id"];
  EXPECT_EQ(opened, Json({{"isolated", true},
                          {"mode", "host_task_space"},
                          {"name", "Research"},
                          {"note",
                           "Host bridge task spaces are pin+surface based; Electron path uses "
                           "ephemeral partitions."},
                          {"reused", false},
                          {"surface_id", surface}}));
  // The pin's workspace id carries the space: "task:" followed by the name. That is how later
  // commands find it again without a registry of spaces.
  EXPECT_EQ(pin_.get().workspace_id, "task:Research");
  // The snapshot shows that opening the space also loaded its page in the new surface.
  EXPECT_EQ(ok("browser_snapshot", {{"id", surface}})["title"], "Home");

  // The same name in other letters and blanks names the same space; the name comes back as
  // given, and a flag that is no boolean counts as set.
  const Json again = ok("browser_task_space_open", {{"task", "  research "}, {"isolated", false}});
  // A reopened space keeps its surface and reports `reused` true. The `note` key is absent here,
  // which the comparison of the whole object checks.
  EXPECT_EQ(again, Json({{"isolated", false},
                         {"mode", "host_task_space"},
                         {"name", "  research "},
                         {"reused", true},
                         {"surface_id", surface}}));
  EXPECT_EQ(ok("browser_task_space_open", {{"title", "RESEARCH"}, {"ephemeral", "x"}})["isolated"],
            true);
  // The space is still listed as "Research", the name it was first opened with, although later
  // calls spelled it otherwise.
  EXPECT_EQ(ok("browser_task_space_list"), Json({{"count", 1},
                                                 {"task_spaces",
                                                  {{{"isolated", true},
                                                    {"name", "Research"},
                                                    {"surface_id", surface},
                                                    {"url", home}}}}}));

  // An unknown space is a normal answer with `ok` false, not an error, and a call without any name
  // or id gets the same one.
  const Json not_found = {{"closed", false}, {"error", "task space not found"}, {"ok", false}};
  EXPECT_EQ(ok("browser_task_space_close", {{"name", "Other"}}), not_found);
  EXPECT_EQ(ok("browser_task_space_close"), not_found);
  EXPECT_EQ(ok("browser_task_space_close", {{"name", "RESEARCH"}}),
            Json({{"closed", true}, {"ok", true}, {"surface_id", surface}}));
  // Closing the space also closes its surface and, unlike closing a tab, empties the pin's
  // surface, workspace and URL.
  EXPECT_FALSE(has_surface(surface));
  const BrowserPinRecord after = pin_.get();
  EXPECT_FALSE(after.surface_id);
  EXPECT_FALSE(after.workspace_id);
  EXPECT_FALSE(after.url);
  EXPECT_TRUE(after.pinned_at) << "the time of the last pinning stays";
  EXPECT_EQ(ok("browser_task_space_close", {{"name", "Research"}}), not_found);
  EXPECT_EQ(ok("browser_task_space_list"), Json({{"count", 0}, {"task_spaces", Json::array()}}));

  // Without a name a space gets one; closing by id needs the exact surface id.
  const Json unnamed = ok("browser_task_space_open");
  const std::string name = unnamed["name"];
  // A generated name is "task-" and 8 lowercase hex digits: 5 + 8 = 13 characters. The search for
  // other characters starts at position 5, just after the prefix.
  EXPECT_TRUE(name.size() == 13 && name.starts_with("task-") &&
              name.find_first_not_of("0123456789abcdef", 5) == std::string::npos)
      << name;
  EXPECT_EQ(pin_.get().workspace_id, "task:" + name);
  const std::string id = unnamed["surface_id"];
  // Names are matched without regard to blanks and letter case, but ids are not trimmed: one
  // leading blank makes this id unknown, and the pin keeps its space.
  EXPECT_EQ(ok("browser_task_space_close", {{"id", " " + id}}), not_found);
  EXPECT_EQ(pin_.get().workspace_id, "task:" + name);
  EXPECT_EQ(ok("browser_task_space_close", {{"surfaceId", id}})["closed"], true);
}

TEST_F(BrowserDispatcher, PortsAndProgramsPassTheirRepliesThrough) {
  // A fixed list replaces the lookup of the machine's own sockets, so the result does not depend
  // on what is listening where the test runs. The filter "5173" then keeps the first of the two
  // entries.
  service_.listening = [] {
    return std::vector<platform::ListeningSocket>{{"127.0.0.1:5173", "42"}, {"0.0.0.0:22", "0"}};
  };
  const Json ports = ok("browser_local_ports", {{"q", "5173"}});
  EXPECT_EQ(ports["count"], 1);
  EXPECT_EQ(ports["ports"][0]["port"], 5173);
  EXPECT_EQ(ok("system_listen_ports", {{"q", "5173"}}), ports);

  // A program that cannot be read is an error of the command. One that is read but fails while
  // running is a normal answer with `ok` false, as in the stopped program below.
  EXPECT_EQ(error("browser_run"), "browser.run: missing steps or script");
  EXPECT_EQ(error("browser_run", {{"script", "hover #a"}}), "line 1: unsupported action 'hover'");
  const Json ran = ok("browser_run", {{"steps", {{{"action", "wait"}, {"ms", 1}}}}});
  EXPECT_EQ(ran["ok"], true);
  EXPECT_EQ(ran["results"][0]["result"], "slept 1ms");

  // Once the host stops, a program's pause ends at once and the program with it.
  service_.stop.emplace();
  // The token is cancelled before the program starts, so the test does not depend on timing.
  service_.stop->cancel();
  const Json stopped = ok("browser_run", {{"script", "wait 30s\nwait 30s"}});
  EXPECT_EQ(stopped["ok"], false);
  // The interrupted pause counts as an executed step, and the second one is not begun. Without the
  // stop the two pauses would take a minute.
  EXPECT_EQ(stopped["steps_executed"], 1);
  EXPECT_EQ(stopped["results"][0]["error"], "cancelled");
}

}  // namespace
}  // namespace zelk::wiring::dispatch_testing

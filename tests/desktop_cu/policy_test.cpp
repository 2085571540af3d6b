// The stored policy, its changes, the act gate and the receipts, with no display attached.
#include "desktop_cu/policy.h"

#include <thread>
#include <vector>

#include "desktop_cu/audit.h"
#include "desktop_cu/gate.h"
#include "desktop_cu_fixture.h"

namespace zelk::desktop_cu::testing {
namespace {

const Json kAck = {{"acknowledge_risk", true}};

// An unreadable record is dropped whole, not field by field: a record that says enabled but has no
// updated_at still reads as disabled, with observe_only on and the built-in denylist.
TEST(DesktopCuRecord, StoredTextsReadAsTheRecordOrTheDefault) {
  struct Case {
    const char* stored;
    bool enabled;
    bool observe_only;
    std::size_t denylist;
    std::vector<std::string> allowlist;
  };
  // Taken from the code so that the table stays right when the built-in list changes.
  const std::size_t builtin = default_desktop_cu_denylist().size();
  const Case cases[] = {
      {R"({"enabled":true,"allowlist":["a"],"denylist":["x"],"observe_only":false,"updated_at":"t"})",
       true,
       false,
       1,
       {"a"}},
      // Missing keys take their defaults; unknown keys are ignored.
      {R"({"enabled":true,"updated_at":"t","extra":1})", true, true, builtin, {}},
      // A stored empty denylist stays empty.
      {R"({"enabled":true,"denylist":[],"updated_at":"t"})", true, true, 0, {}},
      // Unreadable records: no updated_at, a key twice, wrong types, not JSON.
      {R"({"enabled":true})", false, true, builtin, {}},
      {R"({"enabled":true,"enabled":true,"updated_at":"t"})", false, true, builtin, {}},
      {R"({"enabled":"true","updated_at":"t"})", false, true, builtin, {}},
      {R"({"enabled":true,"allowlist":[1],"updated_at":"t"})", false, true, builtin, {}},
      {"not json", false, true, builtin, {}},
  };
  for (const auto& c : cases) {
    const DesktopCuState state = read_desktop_cu_state(c.stored);
    EXPECT_EQ(state.enabled, c.enabled) << c.stored;
    EXPECT_EQ(state.observe_only, c.observe_only) << c.stored;
    EXPECT_EQ(state.denylist.size(), c.denylist) << c.stored;
    EXPECT_EQ(state.allowlist, c.allowlist) << c.stored;
  }
}

TEST(DesktopCuRecord, WrittenCompactInFieldOrderAndReadBack) {
  // The empty denylist must be written as an empty array. Were the key left out, reading would put
  // the built-in list back.
  DesktopCuState state{true, {"code.exe"}, {}, false, "2026-01-01T00:00:00+00:00"};
  const std::string text = write_desktop_cu_state(state);
  // The exact text fixes the field order, which is not the alphabetical order that a default
  // nlohmann object would give.
  EXPECT_EQ(text, R"({"enabled":true,"allowlist":["code.exe"],"denylist":[],"observe_only":false,)"
                  R"("updated_at":"2026-01-01T00:00:00+00:00"})");
  const DesktopCuState back = read_desktop_cu_state(text);
  EXPECT_EQ(back.allowlist, state.allowlist);
  EXPECT_TRUE(back.denylist.empty());
  EXPECT_FALSE(back.observe_only);
}

TEST(DesktopCuRecord, ListMatchingIsCaseBlindSubstring) {
  struct Case {
    std::vector<std::string> list;
    const char* basename;
    bool matches;
  };
  // The entry is looked for inside the basename and not the other way round, so "code.exe" does
  // not match "code". A short entry reaches further than its own program, as "notepad" also
  // matches "notepad++.exe". An empty entry is contained in every name and so matches everything,
  // which later tests use to let the unknown foreground through.
  const Case cases[] = {
      {{"notepad"}, "Notepad.exe", true},
      {{"notepad"}, "notepad++.exe", true},
      {{"NOTEPAD"}, "notepad.exe", true},
      {{"code.exe"}, "code", false},
      {{}, "anything", false},
      {{""}, "anything", true},
      {{"python3"}, "python3.11", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(process_matches_list(c.list, c.basename), c.matches) << c.basename;
  }
  // Both kinds of slash end a folder name, whatever the platform, and a name without one is
  // returned whole.
  EXPECT_EQ(process_basename("/usr/bin/python3.11"), "python3.11");
  EXPECT_EQ(process_basename("C:\\Windows\\notepad.exe"), "notepad.exe");
  EXPECT_EQ(process_basename("bare"), "bare");
}

// Nothing has been stored yet, so these are the defaults. The helper is unavailable and the
// foreground empty because the fixture removes DISPLAY.
TEST_F(DesktopCuTest, FreshStoreIsFailClosed) {
  const Json status = ok("desktop_cu_status");
  EXPECT_EQ(status["enabled"], false);
  EXPECT_EQ(status["observe_only"], true);
  EXPECT_EQ(status["act_available"], false);
  EXPECT_EQ(status["allowlist"], Json::array());
  // The size, the first and the last entry are pinned here, so a change to the built-in list needs
  // a change in this test.
  EXPECT_EQ(status["denylist"].size(), 14u);
  EXPECT_EQ(status["denylist"][0], "consent.exe");
  EXPECT_EQ(status["denylist"][13], "light-locker");
  EXPECT_EQ(status["note"], "Desktop CU fail-closed (disabled). Full access does not enable it.");
  EXPECT_EQ(status["platform"], "linux");
  EXPECT_EQ(status["helper"], "x11-xtest");
  EXPECT_EQ(status["helper_available"], false);
  EXPECT_EQ(status["foreground"], "");
  // The probe answers even while the policy is disabled and gives the reason as data, whereas
  // observe fails outright.
  const Json probe = ok("desktop_cu_probe");
  EXPECT_EQ(probe["reason"], "desktop_cu disabled (default)");
  EXPECT_EQ(probe["can_observe"], false);
  EXPECT_EQ(probe["denylist_count"], 14);
  EXPECT_EQ(fails("desktop_cu_observe"), "desktop_cu disabled");
  // Method names are matched by exact case. The dispatcher returns no outcome for a name it does
  // not own, and the fixture turns that into this text.
  EXPECT_EQ(fails("desktop_cu_Status"), "not mine");
}

TEST_F(DesktopCuTest, SetFollowsTheAcknowledgementRules) {
  const std::string enabling = "enabling desktop_cu requires acknowledge_risk=true (security gate)";
  const std::string act = "disabling observe_only requires acknowledge_risk=true (act gate)";
  struct Case {
    Json args;
    std::string error;  // empty: accepted
    bool enabled;
    bool observe_only;
  };
  // Only a boolean true acknowledges; the string "true" does not. When both spellings of the key
  // are present, the snake_case one decides, so false there is not rescued by the other. If both
  // gates apply, the enabling message comes first. Turning things off or back to observe-only
  // needs no acknowledgement, and an enabled value that is not a boolean is ignored without an
  // error.
  const Case cases[] = {
      {{{"enabled", true}}, enabling, false, true},
      {{{"enabled", true}, {"acknowledge_risk", "true"}}, enabling, false, true},
      {{{"enabled", true}, {"acknowledge_risk", false}, {"acknowledgeRisk", true}},
       enabling,
       false,
       true},
      {{{"enabled", true}, {"observe_only", false}}, enabling, false, true},
      {{{"observe_only", false}}, act, false, true},
      {{{"enabled", true}, {"acknowledgeRisk", true}}, "", true, true},
      {{{"enabled", true}, {"observeOnly", false}, {"acknowledge_risk", true}}, "", true, false},
      {{{"enabled", false}, {"observe_only", true}}, "", false, true},
      {{{"enabled", "yes"}}, "", false, true},
  };
  for (const auto& c : cases) {
    // Planted again for each case, so an accepted change does not carry over into the next. It
    // leaves out observe_only, which then reads as true, and its old time makes a fresh updated_at
    // visible.
    plant_policy(R"({"enabled":false,"updated_at":"2026-01-01T00:00:00+00:00"})");
    auto outcome = run("desktop_cu_set", c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(outcome) << c.args.dump() << ": " << outcome.error();
      EXPECT_EQ((*outcome)["enabled"], c.enabled) << c.args.dump();
      EXPECT_EQ((*outcome)["observe_only"], c.observe_only) << c.args.dump();
      EXPECT_NE((*outcome)["updated_at"], "2026-01-01T00:00:00+00:00");
    } else {
      // error() may not be read on a success, so an unexpected success becomes an empty string and
      // fails the comparison.
      EXPECT_EQ(outcome ? "" : outcome.error(), c.error) << c.args.dump();
      EXPECT_EQ(stored("desktop_cu_v1"),
                R"({"enabled":false,"updated_at":"2026-01-01T00:00:00+00:00"})")
          << "a refusal saves nothing";
    }
  }
}

TEST_F(DesktopCuTest, AllowlistIsTrimmedAndKeptAsGiven) {
  // Setting the whole list trims entries and drops numbers and blanks, but it keeps two spellings
  // that differ only in case. Five items go in and two remain.
  const Json status =
      ok("desktop_cu_set", {{"allowlist", {"  Code.exe ", 5, "", "code.EXE", "   "}}});
  EXPECT_EQ(status["allowlist"], Json({"Code.exe", "code.EXE"}));

  ok("desktop_cu_set", {{"allowlist", {"code.exe", "code.exe.bak"}}});
  // Adding does compare without case: the entry already there keeps its spelling and no second one
  // appears.
  EXPECT_EQ(ok("desktop_cu_allowlist_add", {{"process", "Code.EXE"}})["allowlist"],
            Json({"code.exe", "code.exe.bak"}));
  // The key "name" is accepted in place of "process", and the value is trimmed.
  EXPECT_EQ(ok("desktop_cu_allowlist_add", {{"name", " gedit "}})["allowlist"],
            Json({"code.exe", "code.exe.bak", "gedit"}));
  // Removal compares whole names without case, so code.exe.bak stays although it contains the
  // removed name. The substring rule applies only when a process is matched against a list.
  EXPECT_EQ(ok("desktop_cu_allowlist_remove", {{"process", "CODE.EXE"}})["allowlist"],
            Json({"code.exe.bak", "gedit"}));

  // The denylist applies to additions by substring, so a longer name that contains a denied one is
  // refused as well.
  for (const Json& args : {Json{{"process", "consent.exe"}}, Json{{"process", "myconsent.exe"}},
                           Json{{"name", "pinentry-gtk-2"}}}) {
    const std::string name = args.begin()->get<std::string>();
    EXPECT_EQ(fails("desktop_cu_allowlist_add", args), "process on hard denylist: " + name);
  }
  // A "process" value of the wrong type is an error of its own and does not fall back to "name",
  // as the last case shows.
  for (const Json& args : {Json::object(), Json{{"process", "   "}}, Json{{"process", 3}},
                           Json{{"process", 3}, {"name", "gedit"}}}) {
    EXPECT_EQ(fails("desktop_cu_allowlist_add", args), "process name required") << args.dump();
    EXPECT_EQ(fails("desktop_cu_allowlist_remove", args), "process name required");
  }
}

TEST_F(DesktopCuTest, GateRefusesInOrder) {
  struct Case {
    const char* stored;
    std::string refusal;
  };
  // Each record passes the checks before its own, so the table follows the gate's order: enabled,
  // observe_only, an empty allowlist, the denylist, then the allowlist match. The denylist row has
  // an allowlist that admits everything and is still refused, so a denial outweighs an admission.
  // The last row shows that quotes inside entries are escaped in the message.
  const Case cases[] = {
      {R"({"enabled":false,"updated_at":"t"})", "desktop_cu disabled"},
      {R"({"enabled":true,"observe_only":true,"updated_at":"t"})",
       "desktop_cu is observe_only \u2014 act blocked"},
      {R"({"enabled":true,"observe_only":false,"updated_at":"t"})",
       "allowlist empty \u2014 add process basenames before act"},
      // With no display the foreground is "(unknown)", which a denylist entry can name.
      {R"({"enabled":true,"observe_only":false,"allowlist":[""],"denylist":["unknown"],"updated_at":"t"})",
       "foreground process denylisted: (unknown)"},
      {R"({"enabled":true,"observe_only":false,"allowlist":["gedit","a\"b"],"updated_at":"t"})",
       "foreground `(unknown)` not in allowlist [\"gedit\", \"a\\\"b\"]"},
  };
  for (const auto& c : cases) {
    plant_policy(c.stored);
    for (const char* act : {"desktop_cu_click", "desktop_cu_type", "desktop_cu_key"}) {
      // The gate answers before any argument is looked at.
      EXPECT_EQ(fails(act, Json::object()), c.refusal) << act << " " << c.stored;
    }
  }
  // Refused acts leave nothing in the audit.
  EXPECT_EQ(receipt_count(), 0u);
}

TEST_F(DesktopCuTest, ActArgumentsAreCheckedAfterTheGateAndLeaveNoReceipt) {
  // An empty allowlist entry admits the unknown foreground, so the argument checks run.
  plant_policy(
      R"({"enabled":true,"observe_only":false,"allowlist":[""],"denylist":[],"updated_at":"t"})");
  struct Case {
    const char* method;
    Json args;
    std::string error;
  };
  std::string euros_200;  // 200 characters, 600 bytes
  // The limit of 500 counts bytes: at three bytes each, these characters make 600 and are refused,
  // though there are only 200 of them.
  for (int i = 0; i < 200; ++i) euros_200 += "\u20ac";
  // A case that ends in "no X display" has passed its argument checks, since the display is needed
  // only after them. So 500 letters are accepted and 501 are not, and "Return" is a known key. A
  // fractional or quoted coordinate is treated like a missing one.
  const Case cases[] = {
      {"desktop_cu_click", {{"y", 1}}, "x required"},
      {"desktop_cu_click", {{"x", 10.5}, {"y", 1}}, "x required"},
      {"desktop_cu_click", {{"x", "10"}, {"y", 1}}, "x required"},
      {"desktop_cu_click", {{"x", 10}}, "y required"},
      {"desktop_cu_click", {{"x", 10}, {"y", 1}}, "desktop_cu unavailable: no X display"},
      {"desktop_cu_type", Json::object(), "text required"},
      {"desktop_cu_type", {{"text", std::string(501, 'a')}}, "text too long (max 500)"},
      {"desktop_cu_type", {{"text", euros_200}}, "text too long (max 500)"},
      {"desktop_cu_type",
       {{"text", std::string(500, 'a')}},
       "desktop_cu unavailable: no X display"},
      {"desktop_cu_key", Json::object(), "key required"},
      {"desktop_cu_key", {{"key", "page_down"}}, "unsupported key: page_down"},
      {"desktop_cu_key", {{"key", "\u00e9"}}, "unsupported key: \u00e9"},
      {"desktop_cu_key", {{"key", "Return"}}, "desktop_cu unavailable: no X display"},
      {"desktop_cu_screenshot", Json::object(), "desktop_cu unavailable: no X display"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fails(c.method, c.args), c.error) << c.method << c.args.dump();
  EXPECT_EQ(receipt_count(), 0u);
}

TEST_F(DesktopCuTest, ReadingTheScreenNeedsThePolicyEnabled) {
  for (const char* method : {"desktop_cu_observe", "desktop_cu_find_roots", "desktop_cu_search",
                             "desktop_cu_inspect", "desktop_cu_wait", "desktop_cu_screenshot"}) {
    // The arguments cover what these methods ask for, so the policy is the only reason left to
    // refuse.
    EXPECT_EQ(fails(method, {{"stateId", "st-1"}, {"ref", "@e1"}, {"text", "x"}}),
              "desktop_cu disabled")
        << method;
  }
  EXPECT_EQ(receipt_count(), 0u);
}

TEST_F(DesktopCuTest, ObservationArgumentsWhenEnabled) {
  // observe_only keeps its default of true, which is enough for every call in this test.
  ok("desktop_cu_set", {{"enabled", true}, {"acknowledge_risk", true}});
  // A blank stateId counts as missing and hides the other spelling, although state_id holds a
  // value. The mistake comes back inside a successful reply, as an object with ok set to false,
  // and not as a failed request.
  const Json search = ok("desktop_cu_search", {{"stateId", "   "}, {"state_id", "st-1"}});
  EXPECT_EQ(search, Json({{"error", "invalid_arguments"},
                          {"note", "stateId is required; call zelk_ui_observe first."},
                          {"ok", false},
                          {"tool", "zelk_ui_search"}}));
  // Used alone, the snake_case spelling is read; the error then concerns an id that names no
  // captured state.
  EXPECT_EQ(ok("desktop_cu_search", {{"state_id", "st-none"}})["error"], "unknown_state");
  EXPECT_EQ(ok("desktop_cu_inspect", {{"stateId", "st-1"}})["note"],
            "stateId and ref are required.");
  EXPECT_EQ(ok("desktop_cu_wait", {{"text", "  "}})["tool"], "zelk_ui_wait");

  // Without a display the capture finds no foreground window; the receipt says so.
  const Json observed = ok("desktop_cu_observe");
  // Compares with JSON null: without a capture there is no id to pass to a search.
  EXPECT_EQ(observed["stateId"], nullptr);
  EXPECT_EQ(observed["tree"]["error"], "no_foreground_window");
  const Json audit = ok("desktop_cu_audit");
  // The search, inspect and wait calls above left no receipts, so the observation is the only one.
  ASSERT_EQ(audit["count"], 1);
  EXPECT_EQ(audit["receipts"][0]["action"], "observe");
  EXPECT_EQ(audit["receipts"][0]["detail"],
            Json({{"process", ""}, {"title", ""}, {"tree", false}}));

  // Unlike the missing arguments above, a kind that is not supported fails the request. Case is
  // folded first, so "Tabs" is reported as `tabs` further down.
  EXPECT_EQ(fails("desktop_cu_find_roots", {{"kind", "Browser"}}),
            "kind `browser_surface` is macOS-only (in-app WKWebView surfaces); use the "
            "zelk_browser_* tools on Linux");
  EXPECT_EQ(fails("desktop_cu_find_roots", {{"kind", "Tabs"}}),
            "unsupported kind `tabs` (expected desktop_window | desktop | all)");
  // A kind that is not a string is treated as if none had been given.
  for (const Json& kind : {Json("DESKTOP"), Json(7)}) {
    const Json roots = ok("desktop_cu_find_roots", {{"kind", kind}});
    EXPECT_EQ(roots["roots"], Json::array());
    EXPECT_EQ(roots["note"],
              "allowlist empty \u2014 every window is filtered; add process basenames "
              "(desktop_cu_allowlist_add) to observe.");
  }
}

TEST_F(DesktopCuTest, ReceiptsKeepTheNewestHundredAndListWithinLimits) {
  // One more than is kept: keys 0 to 100 are added, key 0 is dropped, and 1 to 100 remain in
  // order.
  for (int i = 0; i < 101; ++i) append_desktop_cu_audit_receipt(*core_, "key", {{"key", i}});
  const Json all = ok("desktop_cu_audit", {{"limit", 500}});
  ASSERT_EQ(all["count"], 100);
  EXPECT_EQ(all["receipts"][0]["detail"]["key"], 1) << "the oldest went";
  EXPECT_EQ(all["receipts"][99]["detail"]["key"], 100);
  EXPECT_EQ(all["retention"], "newest 100 receipts; session-local, not tamper-proof");
  struct Case {
    Json limit;
    int count;
  };
  // Zero is raised to 1. A string, a negative number, a fraction and null all fall back to the
  // default of 20 and cause no error.
  const Case cases[] = {{0, 1}, {3, 3}, {"10", 20}, {-1, 20}, {2.5, 20}, {nullptr, 20}};
  for (const auto& c : cases) {
    const Json listed = ok("desktop_cu_audit", {{"limit", c.limit}});
    EXPECT_EQ(listed["count"], c.count) << c.limit.dump();
    EXPECT_EQ(listed["receipts"].back()["detail"]["key"], 100) << "newest last";
  }
  // An unreadable list is replaced at the next append.
  ASSERT_TRUE(core::set_app_state(*services_->store(), "desktop_cu_audit_v1", "{broken"));
  // The append starts a new list in place of the broken text, so the count afterwards is 1.
  append_desktop_cu_audit_receipt(*core_, "observe", Json::object());
  EXPECT_EQ(receipt_count(), 1u);
}

TEST_F(DesktopCuTest, ConcurrentChangesAndReceiptsAllLand) {
  // Stays below the 100 receipts that are kept, so a missing one can only be a lost update and not
  // the trimming.
  constexpr int kThreads = 20;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread reads, changes and writes back both stored records. If two of them overlapped,
    // one change would overwrite the other and fewer than 20 would remain. Names such as tool1 and
    // tool10 do not collide, as additions compare whole names. The index is captured by value
    // because the loop goes on changing it.
    threads.emplace_back([this, i] {
      auto added = run("desktop_cu_allowlist_add", {{"process", "tool" + std::to_string(i)}});
      EXPECT_TRUE(added);
      append_desktop_cu_audit_receipt(*core_, "click", {{"x", i}});
    });
  }
  // All threads must have finished before the totals are read.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ok("desktop_cu_status")["allowlist"].size(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(receipt_count(), static_cast<std::size_t>(kThreads));
}

TEST(DesktopCuWithoutStore, ChangesSucceedWithoutEffect) {
  ::unsetenv("DISPLAY");
  // Built without a data folder and with no store attached, unlike the services in the fixture.
  auto services = std::make_shared<services::HostServices>();
  core::CoreService core(services);
  auto set = handle_desktop_cu_request(core, "desktop_cu_set",
                                       {{"enabled", true}, {"acknowledge_risk", true}});
  // The outer value says whether the method belongs to this dispatcher and the inner one whether
  // it succeeded, so both are tested before the double dereference.
  ASSERT_TRUE(set && *set);
  // The request is accepted, but nothing could be saved, so the reply still shows the default
  // policy.
  EXPECT_EQ((**set)["enabled"], false);
  auto audit = handle_desktop_cu_request(core, "desktop_cu_audit", Json::object());
  ASSERT_TRUE(audit && *audit);
  // This flag tells a missing store apart from an audit that is merely empty.
  EXPECT_EQ((**audit)["store_available"], false);
  EXPECT_EQ((**audit)["count"], 0);
}

}  // namespace
}  // namespace zelk::desktop_cu::testing

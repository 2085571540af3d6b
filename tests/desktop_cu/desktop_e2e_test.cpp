// Desktop computer use end to end through the built program, on a private Xvfb screen with
// a small GTK window and its accessibility bus.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>

#include "support/fake_provider.h"
#include "support/host_calls.h"
#include "support/host_folders.h"
#include "support/host_process.h"
#include "support/sse_script.h"
#include "support/temp_folder.h"
#include "support/tool_results.h"
#include "support/wait.h"
#include "x_session.h"

namespace zelk::desktop_cu::testing {
namespace {

using zelk::testing::expect_error;
using zelk::testing::expect_ok;
using zelk::testing::HostOptions;
using zelk::testing::HostProcess;
using Json = nlohmann::json;

// Each test gets its own X session and starts its own host inside it. Click positions come from
// the window's own report, not from fixed numbers, so they follow the layout.
class DesktopE2E : public ::testing::Test {
 protected:
  // The session is already built by then, as a member of the fixture. A fatal failure here keeps
  // the test body from running against a missing screen.
  void SetUp() override { ASSERT_TRUE(x_.ready()) << "Xvfb, the session bus or the window"; }

  // Assigning the session's environment replaces whatever the default options held, so the
  // runner's path has to be appended after it or it would be lost.
  HostOptions options() const {
    HostOptions o = zelk::testing::host_options();
    o.env = x_.env();
    o.env.emplace_back("ZELK_AGENT_RUNNER_BIN", ZELK_AGENT_RUNNER_BINARY);
    return o;
  }
  // The act flag is the inverse of observe_only: enable(host, false) allows reading the screen but
  // no input. The acknowledgement is sent in both cases because enabling is refused without it.
  static void enable(HostProcess& host, bool act) {
    expect_ok(host, "desktop_cu_set",
              {{"enabled", true}, {"observe_only", !act}, {"acknowledge_risk", true}});
  }
  // An observation whose tree was captured (the window registers with the accessibility
  // bus shortly after it shows).
  static Json observe(HostProcess& host) {
    Json observed;
    // Each poll is a complete observe request. The last reply is kept outside the lambda so that
    // it can be printed on a timeout and returned; a timeout marks the test as failed but does not
    // stop it.
    EXPECT_TRUE(zelk::testing::wait_until(
        [&] {
          observed = expect_ok(host, "desktop_cu_observe");
          return observed["tree"]["ok"] == true;
        },
        std::chrono::seconds(60)))
        << observed.dump();
    return observed;
  }
  // Counts within the newest 100 receipts, which is all that the audit keeps.
  static std::size_t receipts(HostProcess& host, const std::string& action) {
    std::size_t count = 0;
    const Json listed = expect_ok(host, "desktop_cu_audit", {{"limit", 100}});
    for (const auto& r : listed["receipts"]) {
      if (r["action"] == action) ++count;
    }
    return count;
  }
  // The centre of an element on screen: the button from the window's own report, the
  // entry below the button and its label.
  int button_x() const { return x_.button().x + x_.button().width / 2; }
  int button_y() const { return x_.button().y + x_.button().height / 2; }

  XSession x_;
};

TEST_F(DesktopE2E, PolicyGatesObservationWhichFindsTheWindowsTree) {
  HostProcess host(options());
  const Json fresh = expect_ok(host, "desktop_cu_status");
  EXPECT_EQ(fresh["enabled"], false);
  EXPECT_EQ(fresh["helper_available"], true);
  EXPECT_EQ(fresh["platform"], "linux");
  // Before anything is set, the policy alone refuses the request, though the helper is available.
  EXPECT_EQ(expect_error(host, "desktop_cu_observe"), "desktop_cu disabled");
  EXPECT_EQ(expect_error(host, "desktop_cu_set", {{"enabled", true}}),
            "enabling desktop_cu requires acknowledge_risk=true (security gate)");
  EXPECT_EQ(expect_ok(host, "desktop_cu_status")["enabled"], false) << "nothing saved";
  enable(host, false);
  const Json status = expect_ok(host, "desktop_cu_status");
  EXPECT_EQ(status["enabled"], true);
  EXPECT_EQ(status["observe_only"], true);
  // A substring is enough, since the foreground may be a full path with a versioned name such as
  // python3.11.
  EXPECT_TRUE(status["foreground"].get<std::string>().find("python3") != std::string::npos)
      << status.dump();

  const Json observed = observe(host);
  EXPECT_EQ(observed["title"], "Zelk Probe");
  // The id ties the search and the inspect below to this one captured tree.
  const std::string state_id = observed["stateId"];
  EXPECT_TRUE(state_id.starts_with("st-"));
  const Json found =
      expect_ok(host, "desktop_cu_search", {{"stateId", state_id}, {"text", "SAVE"}});
  // "SAVE" finds "Save As", so the search ignores case and accepts part of a name.
  ASSERT_EQ(found["count"], 1) << found.dump();
  EXPECT_EQ(found["matches"][0]["name"], "Save As");
  EXPECT_EQ(found["matches"][0]["role"], "push button");
  const Json inspected = expect_ok(host, "desktop_cu_inspect",
                                   {{"stateId", state_id}, {"ref", found["matches"][0]["ref"]}});
  EXPECT_EQ(inspected["node"]["name"], "Save As");
  // Only a lower bound is possible, because the number of polls in observe() varies.
  EXPECT_GE(receipts(host, "observe"), 1u);

  // Observation is enabled, yet an empty allowlist hides every window from this call. Adding
  // python3 reveals exactly one.
  EXPECT_EQ(expect_ok(host, "desktop_cu_find_roots")["roots"], Json::array());
  expect_ok(host, "desktop_cu_allowlist_add", {{"process", "python3"}});
  const Json roots = expect_ok(host, "desktop_cu_find_roots");
  ASSERT_EQ(roots["roots"].size(), 1u) << roots.dump();
  EXPECT_EQ(roots["roots"][0]["title"], "Zelk Probe");
  EXPECT_EQ(roots["roots"][0]["ref"], "@r1");
  EXPECT_TRUE(roots["roots"][0]["bundleId"].get<std::string>().starts_with("python3"));
  EXPECT_EQ(roots["hiddenByPolicy"], 0);

  // Observe-only: the screenshot works, the acts do not.
  const Json shot = expect_ok(host, "desktop_cu_screenshot");
  const std::filesystem::path path = shot["path"].get<std::string>();
  EXPECT_EQ(std::filesystem::file_size(path), shot["bytes"].get<std::uintmax_t>());
  // The mask keeps the nine permission bits, which must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // libpng's simplified reader wants a zeroed struct with its version set before the first call.
  // Reading the header is enough for the size; as the pixels are never read, the image is freed by
  // hand.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  EXPECT_EQ(image.width, 800u);
  EXPECT_EQ(image.height, 600u);
  png_image_free(&image);
  const Json second = expect_ok(host, "desktop_cu_screenshot");
  EXPECT_NE(second["path"], shot["path"]) << "a fresh file each time";
  EXPECT_FALSE(std::filesystem::exists(path)) << "the one before it goes";
  // python3 is on the allowlist by now, so observe_only is what blocks this click.
  EXPECT_EQ(expect_error(host, "desktop_cu_click", {{"x", button_x()}, {"y", button_y()}}),
            "desktop_cu is observe_only \u2014 act blocked");
  // The host ends when its input closes, and the exit status shows that it did so without an
  // error.
  host.close_stdin();
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST_F(DesktopE2E, ActsReachTheAllowlistedWindowAndLeaveOneReceiptEach) {
  HostProcess host(options());
  enable(host, true);
  expect_ok(host, "desktop_cu_allowlist_add", {{"process", "python3"}});
  observe(host);  // the window's labels are readable before they are awaited

  // Only the low 32 bits of a coordinate count: 2^32 + x clicks at x.
  const std::int64_t wrapped_x = (std::int64_t{1} << 32) + button_x();
  const Json clicked = expect_ok(host, "desktop_cu_click", {{"x", wrapped_x}, {"y", button_y()}});
  // The reply holds the reduced coordinate, not the one sent. With the button at 400, the request
  // carries 4294967696 and the reply says 400.
  EXPECT_EQ(clicked,
            Json({{"button", "left"}, {"ok", true}, {"x", button_x()}, {"y", button_y()}}));
  // A successful click reply does not show that the window has handled it. Waiting for the
  // counter's new text does, and it also keeps the next step from racing the window.
  const Json waited =
      expect_ok(host, "desktop_cu_wait", {{"text", "clicks: 1"}, {"timeout_ms", 10000}});
  EXPECT_EQ(waited["matched"], true) << waited.dump();

  // The entry sits below the button and the click counter.
  const int entry_y = x_.button().y + x_.button().height * 2 + 20;
  // The click puts the focus in the entry, so the text and the enter key that follow arrive there.
  expect_ok(host, "desktop_cu_click", {{"x", button_x()}, {"y", entry_y}});
  EXPECT_EQ(expect_ok(host, "desktop_cu_type", {{"text", "hello"}})["chars"], 5);
  EXPECT_EQ(expect_ok(host, "desktop_cu_key", {{"key", "enter"}})["key"], "enter");
  EXPECT_EQ(expect_ok(host, "desktop_cu_wait",
                      {{"text", "submitted: hello"}, {"timeout_ms", 10000}})["matched"],
            true);
  // Exactly two, one for the button and one for the entry. The refused click further down is
  // measured against the same number.
  EXPECT_EQ(receipts(host, "click"), 2u);
  EXPECT_EQ(receipts(host, "type"), 1u);
  EXPECT_EQ(receipts(host, "key"), 1u);

  // Bad input and a program outside the allowlist: refused, no receipt, no click.
  EXPECT_EQ(expect_error(host, "desktop_cu_type", {{"text", std::string(501, 'a')}}),
            "text too long (max 500)");
  EXPECT_EQ(expect_error(host, "desktop_cu_key", {{"key", "page_down"}}),
            "unsupported key: page_down");
  expect_ok(host, "desktop_cu_allowlist_remove", {{"process", "python3"}});
  // Another program takes python3's place because an empty allowlist would be refused earlier,
  // with a different message.
  expect_ok(host, "desktop_cu_allowlist_add", {{"process", "gedit"}});
  const std::string refused =
      expect_error(host, "desktop_cu_click", {{"x", button_x()}, {"y", button_y()}});
  // The path between the backquotes depends on the machine, so only the two ends of the message
  // are compared.
  EXPECT_TRUE(refused.starts_with("foreground `/")) << refused;
  EXPECT_TRUE(refused.ends_with("` not in allowlist [\"gedit\"]")) << refused;
  EXPECT_EQ(receipts(host, "click"), 2u);
  // With gone set, a match means the text is absent, and a zero timeout asks about the present
  // moment. The counter never reached 2, as the second accepted click went to the entry.
  EXPECT_EQ(expect_ok(host, "desktop_cu_wait",
                      {{"text", "clicks: 2"}, {"gone", true}, {"timeout_ms", 0}})["matched"],
            true);
  host.close_stdin();
  EXPECT_EQ(host.wait_exit(), 0);
}

TEST_F(DesktopE2E, AgentsObserveThroughTheEnvelopeAndRunToolsInTheRunner) {
  zelk::testing::FakeProvider model;
  HostOptions o = options();
  // The environment has to be complete before the host is constructed, because the child process
  // receives it when it starts.
  o.env.emplace_back("OPENAI_API_KEY", "sk-e2e");
  HostProcess host(o);
  // Observe-only is enough here, as both tools the model calls merely read.
  enable(host, false);
  observe(host);  // the window is registered on the accessibility bus
  // Replies are queued before the turn starts. The first makes the agent run two tools and the
  // second ends the turn with the text checked below.
  model.push(zelk::testing::calls_reply({{"call-0", "zelk_ui_status", Json::object()},
                                         {"call-1", "zelk_ui_observe", Json::object()}}));
  model.push(zelk::testing::text_reply("seen"));
  const Json turn = expect_ok(host, "agent_chat_send",
                              {{"message", "look"},
                               {"conversation_id", "desk"},
                               {"request_id", "r1"},
                               {"base_url", model.base_url()},
                               {"mode", "full_access"}});
  EXPECT_EQ(turn["reply"], "seen") << turn.dump();
  const Json status = Json::parse(zelk::testing::tool_result_of(model, "call-0"), nullptr, false);
  EXPECT_EQ(status["platform"], "linux") << status.dump();
  // Looked up by call id, so the two results cannot be confused, and searched as plain text
  // because only the arrival of the tree matters.
  const std::string observed = zelk::testing::tool_result_of(model, "call-1");
  EXPECT_NE(observed.find("Save As"), std::string::npos) << observed;

  const Json runner = expect_ok(host, "agent_runner_status");
  EXPECT_EQ(runner["available"], true);
  EXPECT_EQ(runner["mode"], "out_of_process");
  // The path passed in by options() must come back, which shows that the host did not pick another
  // binary.
  EXPECT_EQ(runner["binary"], ZELK_AGENT_RUNNER_BINARY);
  zelk::testing::TempFolder project;
  // The call names the file by a relative path, so finding this text in the output shows that the
  // workspace root was applied.
  zelk::testing::write_file_bytes(project.path() / "notes.txt", "from the runner\n");
  const Json call = expect_ok(host, "agent_tool_prepare",
                              {{"tool_name", "zelk_read_file"},
                               {"arguments", {{"path", "notes.txt"}}},
                               {"workspace_root", project.path().string()},
                               {"mode", "agent"}});
  // Preparing fixes the tool and its arguments; execution names only the id that came back, so the
  // two steps must stay in this order.
  const Json ran = expect_ok(host, "agent_tool_execute_isolated", {{"id", call["id"]}});
  EXPECT_EQ(ran["success"], true) << ran.dump();
  EXPECT_NE(ran["output"].get<std::string>().find("from the runner"), std::string::npos);
  host.close_stdin();
  EXPECT_EQ(host.wait_exit(), 0);
}

}  // namespace
}  // namespace zelk::desktop_cu::testing

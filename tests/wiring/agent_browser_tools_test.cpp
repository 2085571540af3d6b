// The agents' browser tools: which names run which command, the arguments filled in for
// agents, the pinned surface, and the texts the model reads.
#include "wiring/agent_browser_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "browser_fixture.h"
#include "json/text_parser.h"
#include "runtime/files.h"
#include "support/temp_folder.h"
#include "wiring/screenshot_file.h"

namespace zelk::wiring::dispatch_testing {
namespace {

namespace fs = std::filesystem;

// The input starts with an empty value attribute and both controls have ids, which gives the
// snapshot its #q and #go locators.
constexpr const char* kFormPage =
    R"(<html><head><title>Form</title></head><body><input id="q" value="">)"
    R"(<button id="go">Go</button></body></html>)";

// Runs tools through the same entry point as the agents do, with helpers that each expect one
// outcome.
class AgentBrowserTools : public BrowserDispatchTest {
 protected:
  // Expects success and returns the text the model would read. A failed call is recorded with its
  // arguments and gives an empty string, so the test carries on.
  std::string text(std::string_view tool, const Json& args = Json::object()) {
    auto ran = run_agent_browser_tool(service_, tool, args);
    EXPECT_TRUE(ran) << tool << " " << args.dump() << ": " << ran.error();
    return ran ? *ran : "";
  }
  // The reverse of text(): expects an error and returns its message, recording a tool that
  // unexpectedly succeeded together with its output.
  std::string failure(std::string_view tool, const Json& args = Json::object()) {
    auto ran = run_agent_browser_tool(service_, tool, args);
    EXPECT_FALSE(ran) << tool << " -> " << *ran;
    return ran ? "" : ran.error();
  }
  // Reads the value attribute back through the eval tool, so it shows what a type or fill command
  // left in the page. The argument is copied before the script is added, which lets a caller pass
  // a surface_id along.
  std::string value_of_q(const Json& where = Json::object()) {
    Json args = where;
    args["js"] = "document.querySelector('#q').getAttribute('value')";
    return text("zelk_browser_eval", args);
  }
};

TEST_F(AgentBrowserTools, NamesOutsideTheTableFailOrPassOnUnchanged) {
  // Names with the zelk_browser_ prefix must be in the agents' table; these two are not, and get a
  // different message from names that do not belong to the browser at all.
  EXPECT_EQ(failure("zelk_browser_console"),
            "unsupported agent browser tool: zelk_browser_console");
  EXPECT_EQ(failure("zelk_browser_cookies"),
            "unsupported agent browser tool: zelk_browser_cookies");
  EXPECT_EQ(failure("zelk_terminal_list"), "not a browser tool: zelk_terminal_list");
  // The prefix is matched with its case and its underscore, so a capital B or a dot makes it no
  // browser tool.
  EXPECT_EQ(failure("Browser_navigate"), "not a browser tool: Browser_navigate");
  EXPECT_EQ(failure("browser.snapshot"), "not a browser tool: browser.snapshot");
  // Any other browser_ name is the command of that name.
  EXPECT_EQ(failure("browser_nope"), "unknown browser command: browser_nope");
  // A command passed on by its own name answers with its compact JSON, without any rewording for
  // the model.
  EXPECT_EQ(text("browser_pin_get"), zelk::json::dump_compact(browser_pin_report(pin_)));
  EXPECT_EQ(
      text("browser_cdp"),
      zelk::json::dump_compact(dispatch_browser_command(service_, "browser_cdp", nullptr).value()));
  // The program names run a program on the arguments as they are.
  for (const char* name : {"zelk_browser_run", "browser_run", "browser.run"}) {
    // An empty list of steps is treated the same as no steps. All three spellings end in the same
    // message, so they lead to the same program runner.
    EXPECT_EQ(failure(name, {{"steps", Json::array()}}), "browser.run: missing steps or script");
  }
}

TEST_F(AgentBrowserTools, PagesAreNavigatedReadAndActedOnWithAgentArguments) {
  const std::string url = serve(kFormPage, "/form");
  // The address is given as "target", one of several names accepted for the URL; "url" and "path"
  // are used further down.
  EXPECT_EQ(text("zelk_browser_navigate", {{"target", url}}),
            "navigated to " + url + " (Form) [agent HTTP bridge]");
  EXPECT_EQ(
      text("browser_snapshot"),
      "- document \"Form\"\n  - textbox [ref=e1, loc=#q]\n  - button \"Go\" [ref=e2, loc=#go]");
  // The ref e2 comes from the snapshot just taken, where it stands for the Go button. The answer
  // repeats the selector as passed, not the #go it resolves to.
  EXPECT_EQ(text("zelk_browser_click", {{"element", "e2"}}), R"({"ok":true,"selector":"e2"})");

  EXPECT_EQ(text("zelk_browser_type", {{"selector", "#q"}, {"text", "shoes"}}),
            R"({"ok":true,"selector":"#q"})");
  EXPECT_EQ(value_of_q(), "shoes");
  // `text` wins over `value`; `content` counts when neither is there.
  text("zelk_browser_fill", {{"css", "#q"}, {"value", "v"}, {"text", "t"}});
  EXPECT_EQ(value_of_q(), "t");
  // Here "sel" stands for the selector, and "content" supplies the text since neither "text" nor
  // "value" is present.
  text("browser_type", {{"sel", "#q"}, {"content", "c"}});
  EXPECT_EQ(value_of_q(), "c");
  // With only `input`, it is the selector and the value (and the URL) at once.
  text("zelk_browser_type", {{"input", "#q"}});
  EXPECT_EQ(value_of_q(), "#q");

  EXPECT_EQ(text("zelk_browser_eval", {{"expression", "document.title"}}), "Form");
  // The error quotes the expression, which shows that "script" was accepted as the code and only
  // the evaluation was refused.
  EXPECT_EQ(failure("zelk_browser_eval", {{"script", "window.location.href"}}),
            "WebView2 error: unsupported script expression: window.location.href");
  EXPECT_EQ(failure("zelk_browser_click"), "selector required");

  // The tabs tool answers in JSON, so it is parsed and checked by field rather than compared as
  // text.
  const Json tabs = Json::parse(text("zelk_browser_tabs"));
  EXPECT_EQ(tabs["ok"], true);
  EXPECT_EQ(tabs["count"], 1);
  EXPECT_EQ(tabs["tabs"][0]["url"], url);
  EXPECT_EQ(tabs["tabs"][0]["title"], "Form");
  EXPECT_EQ(tabs["tabs"][0]["attached"], false);
  EXPECT_EQ(Json::parse(text("zelk_browser_url_get"))["current_url"], url);
  EXPECT_EQ(text("zelk_browser_wait", {{"ms", 1}}), R"({"ms":1,"ok":true})");
  // A page without a title.
  const std::string bare = serve("<p>no title</p>", "/bare");
  // A missing title leaves the parentheses empty instead of dropping them.
  EXPECT_EQ(text("browser_navigate", {{"path", bare}}),
            "navigated to " + bare + " () [agent HTTP bridge]");
}

TEST_F(AgentBrowserTools, CallsWithoutASurfaceGoToThePinnedOne) {
  ok("browser_surface_create", {{"id", "a"}});
  ok("browser_surface_create", {{"id", "b"}});
  // The surface is named with "surfaceId" here and "surface_id" below; both spellings are
  // understood.
  text("zelk_browser_navigate", {{"url", serve("<title>On B</title>", "/b")}, {"surfaceId", "b"}});
  // The navigation pinned b: calls naming no surface follow it.
  EXPECT_EQ(pin_.get().surface_id, "b");
  EXPECT_EQ(text("zelk_browser_eval", {{"code", "document.title"}}), "On B");
  // A call naming its surface keeps it, whatever the value.
  EXPECT_EQ(failure("zelk_browser_snapshot", {{"surface_id", "a"}}),
            "Navigation error: no page loaded");
  // The null "id" counts as naming a surface, so the pin is not filled in. Surface b has a page
  // loaded, so the "no page loaded" error can only come from a different surface.
  EXPECT_EQ(failure("zelk_browser_snapshot", {{"id", nullptr}, {"surfaceId", "a"}}),
            "Navigation error: no page loaded");
  // Arguments that are no object reach the command as they are: no pin, no aliases.
  EXPECT_EQ(failure("zelk_browser_navigate", "http://x.test/"), "url required");
  EXPECT_EQ(failure("zelk_browser_navigate", nullptr), "url required");
  // A pin naming a surface the registry does not know is sent on as it is.
  pin_.set({"ghost", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(failure("zelk_browser_snapshot"), "Navigation error: no page loaded");
  // The snapshot failed for lack of a page, yet the command has made the surface known under the
  // pinned name.
  EXPECT_TRUE(has_surface("ghost"));
}

TEST_F(AgentBrowserTools, ScreenshotsArePrivateFiles) {
  text("zelk_browser_navigate", {{"url", serve("<title>Shot</title>")}});
  const Json record = Json::parse(text("zelk_browser_screenshot"));
  EXPECT_EQ(record["ok"], true);
  EXPECT_EQ(record["mode"], "browser_bridge_png");
  const fs::path path = record["path"].get<std::string>();
  // The file sits directly in the private temporary folder, not in a subfolder of it.
  EXPECT_EQ(path.parent_path(), runtime::private_temp_dir().value());
  const std::string name = path.filename().string();
  // The prefix has 18 characters and the ending 4, so a length of 30 leaves 8 characters that vary
  // from shot to shot.
  EXPECT_TRUE(name.starts_with("zelk-browser-shot-") && name.ends_with(".png") && name.size() == 30)
      << name;
  EXPECT_EQ(fs::file_size(path), record["bytes"].get<std::uint64_t>());
  struct stat info {};
  // lstat does not follow links, so a symbolic link at this path would fail the regular-file check
  // below.
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  // Read and write for the owner and nothing for anyone else, since a screenshot may show private
  // page content.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream in(path, std::ios::binary);
  // Eight bytes is the length of the PNG signature, which tells that image data was written and
  // not encoded text.
  std::string signature(8, '\0');
  in.read(signature.data(), 8);
  EXPECT_EQ(signature, "\x89PNG\r\n\x1a\n");
  // The second record differs because it carries the path of another file, even though the page is
  // the same.
  EXPECT_EQ(text("browser_take_screenshot") == record.dump(), false) << "each shot is a new file";
}

TEST(ScreenshotFile, ANameAlreadyTakenIsNeverFollowedOrReplaced) {
  zelk::testing::TempFolder dir;
  const fs::path victim = dir.path() / "victim";
  // The unnamed stream closes at the end of the statement, so the content is on disk before the
  // link is made.
  std::ofstream(victim) << "keep";
  // Opening this name for writing in the ordinary way would follow the link and overwrite the
  // victim.
  fs::create_symlink(victim, dir.path() / "taken-link.png");
  std::ofstream(dir.path() / "taken-file.png") << "old";
  const char* names[] = {"taken-link.png", "taken-file.png", "fresh.png"};
  int drawn = 0;
  // The name source is asked again after each name already taken: the link costs one draw, the
  // file another, and the third name is free, hence a count of 3.
  auto written = write_browser_screenshot_in(dir.path(), "PNGDATA", [&] { return names[drawn++]; });
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, dir.path() / "fresh.png");
  EXPECT_EQ(drawn, 3);
  auto read = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read(victim), "keep");
  EXPECT_EQ(read(dir.path() / "taken-file.png"), "old");
  EXPECT_EQ(read(dir.path() / "fresh.png"), "PNGDATA");

  // A folder that takes no file at all answers the system's reason.
  auto refused =
      write_browser_screenshot_in(dir.path() / "missing", "x", [] { return std::string("a.png"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), runtime::os_error_text(ENOENT));
}

// The model's tools reach the same loads: one held open by the server holds up no other
// surface's tool, and a later navigation of its surface wins.
TEST_F(AgentBrowserTools, AHeldNavigationHoldsUpNoOtherTool) {
  zelk::testing::ProviderScript held_page =
      zelk::testing::ProviderScript::reply(200, "<title>Held</title>", "text/html");
  // The server accepts the request but sends nothing until release(), which keeps the navigation
  // in progress for as long as the test needs.
  held_page.hold_before_headers = true;
  pages_.route("/held", [held_page](const auto&) { return held_page; });
  const std::string held_url = pages_.base_url() + "/held";
  // Needs a thread of its own, because the call blocks until the page is released.
  auto held = std::async(std::launch::async, [&] {
    return run_agent_browser_tool(service_, "zelk_browser_navigate",
                                  {{"surface_id", "slow"}, {"url", held_url}});
  });
  // Without this wait the later navigation of "slow" could start before the held one and would
  // then not be the later of the two.
  ASSERT_TRUE(pages_.wait_for_hold());
  EXPECT_EQ(text("zelk_browser_navigate", {{"surface_id", "quick"}, {"url", serve(kFormPage)}}),
            "navigated to " + pages_.base_url() + "/page (Form) [agent HTTP bridge]");
  EXPECT_EQ(value_of_q({{"surface_id", "quick"}}), "");
  // Both surfaces are listed, so "slow" has its tab although its first page has not arrived.
  EXPECT_EQ(Json::parse(text("zelk_browser_tabs"))["count"], 2);
  EXPECT_TRUE(text("zelk_browser_navigate", {{"surface_id", "slow"}, {"url", "http://b.test/"}})
                  .starts_with("navigated to http://b.test/"));
  // A zero wait only asks for the state: the superseded call is still blocked on the server and is
  // not cut short by the newer navigation.
  EXPECT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Must come before get(), which would otherwise wait for a reply that is still being held.
  pages_.release();
  auto late = held.get();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "Navigation error: navigation superseded by a later one: " + held_url);
  // The late page would have set the title to "Held"; the surface still shows the later
  // navigation.
  EXPECT_EQ(text("zelk_browser_eval", {{"surface_id", "slow"}, {"js", "document.title"}}),
            "http://b.test/");
}

}  // namespace
}  // namespace zelk::wiring::dispatch_testing

// Browser programs: how step lists and scripts are read, and how a run reports its steps.
#include "wiring/browser_program.h"

#include <gtest/gtest.h>

#include "browser_fixture.h"

namespace zelk::wiring::dispatch_testing {
namespace {

// One parsed step as [action, args].
Json step(const char* action, const Json& args = Json::object()) {
  return Json::array({action, args});
}

// Parses steps that must be readable and gives them in the form that `step` builds, so a whole
// program is compared at once. A parse failure is recorded with its text and gives an empty list.
Json steps_of(const Json& args) {
  auto parsed = parse_browser_steps(args);
  EXPECT_TRUE(parsed) << args.dump() << ": " << parsed.error();
  Json out = Json::array();
  if (!parsed) return out;
  for (const BrowserStep& parsed_step : *parsed)
    out.push_back(step(parsed_step.action.c_str(), parsed_step.args));
  return out;
}

std::string parse_error(const Json& args) {
  auto parsed = parse_browser_steps(args);
  EXPECT_FALSE(parsed) << args.dump();
  return parsed ? "" : parsed.error();
}

TEST(BrowserProgramParse, LineScriptsBecomeStepsAndWaitLinesTheirPauses) {
  // A script and the steps it must become. Action words are read in any letter case and mapped to
  // fewer names: goto and open become navigate, dblclick becomes click. Runs of blanks between
  // operands shrink to one, so "red  shoes" arrives as "red shoes".
  struct Case {
    const char* script;
    Json steps;
  };
  // `Json::array` is spelled out because nlohmann reads a plain brace list of [text, value] pairs
  // as an object, which would turn the steps into keys. In the scroll case a word that is no
  // number is dropped, leaving no `dy`, while an unreadable `dy=` gives 400 and "inf" gives null.
  const Case cases[] = {
      {"goto http://x.test/a # note\nsnapshot",
       Json::array({step("navigate", {{"url", "http://x.test/a"}}),
                    step("snapshot", {{"interactive", true}})})},
      {"  OPEN  http://x.test  two  ",
       Json::array({step("navigate", {{"url", "http://x.test two"}})})},
      {"# comment\r\n\n// another\nDblClick #buy",
       Json::array({step("click", {{"selector", "#buy"}})})},
      {"type #q red  shoes",
       Json::array(
           {step("type", {{"selector", "#q"}, {"text", "red shoes"}, {"value", "red shoes"}})})},
      {"fill #q", Json::array({step("fill", {{"selector", "#q"}, {"text", ""}, {"value", ""}})})},
      {"eval document.title", Json::array({step("eval", {{"script", "document.title"}})})},
      // A comment needs a blank after its "#"; an id selector is no comment.
      {"click #buy #\nclick #a # b #c\nclick #x#",
       Json::array({step("click", {{"selector", "#buy"}}), step("click", {{"selector", "#a"}}),
                    step("click", {{"selector", "#x#"}})})},
      {"scroll dy=-200\nscroll\nscroll abc\nscroll 12.5\nscroll dy=x\nscroll inf",
       Json::array({step("scroll", {{"dy", -200.0}}), step("scroll"), step("scroll"),
                    step("scroll", {{"dy", 12.5}}), step("scroll", {{"dy", 400.0}}),
                    step("scroll", {{"dy", nullptr}})})},
      {"wait\nsleep 2",
       Json::array({step("wait", {{"timeout_ms", 1000}}), step("wait", {{"timeout_ms", 2000}})})},
  };
  for (const auto& c : cases) EXPECT_EQ(steps_of({{"script", c.script}}), c.steps) << c.script;
  // The script may also come as `program` or `code`.
  EXPECT_EQ(steps_of({{"code", "snapshot"}}), steps_of({{"program", "snapshot"}}));

  // How long a wait line pauses.
  struct WaitCase {
    const char* operand;
    std::uint64_t ms;
  };
  // A bare number means seconds when small and milliseconds when large: "99.9" gives 99900 but
  // "250" stays 250. A unit settles it, so "90s" is 90000. Negative values become 0. Words for a
  // loaded page give 1500, and other text gives 500; "1.5ms" also ends there, since a fraction is
  // not accepted with that unit. A wait line without an operand is a separate case and pauses
  // 1000.
  const WaitCase waits[] = {{"2", 2000},     {"250", 250}, {"1.5s", 1500}, {"300ms", 300},
                            {"+300MS", 300}, {"abc", 500}, {"LOAD", 1500}, {"complete", 1500},
                            {"90s", 90000},  {"-3", 0},    {"1.5ms", 500}, {"99.9", 99900}};
  for (const auto& w : waits) EXPECT_EQ(wait_line_milliseconds(w.operand), w.ms) << w.operand;
}

TEST(BrowserProgramParse, JsonStepsScriptsAndTheirFaults) {
  // A script may itself be JSON: a list of steps, a single step object, or an object that holds
  // `steps` or another `script`.
  EXPECT_EQ(steps_of({{"script", R"([{"action":"Open","url":"http://x.test/"}])"}}),
            Json::array({step("navigate", {{"url", "http://x.test/"}})}));
  EXPECT_EQ(steps_of({{"script", R"( {"op":"dblclick","ref":"e2"} )"}}),
            Json::array({step("click", {{"ref", "e2"}, {"selector", "e2"}})}));
  // A snapshot step given as JSON keeps its arguments as they are. The line form adds
  // `interactive` true, as the script further down shows.
  EXPECT_EQ(steps_of({{"script", R"({"steps":[{"action":"snapshot"}],"max_steps":1})"}}),
            Json::array({step("snapshot")}));
  EXPECT_EQ(steps_of({{"script", R"({"script":"wait 300ms"})"}}),
            Json::array({step("wait", {{"timeout_ms", 300}})}));
  // A reference of any type becomes the selector, unless one is given.
  EXPECT_EQ(steps_of({{"steps",
                       {{{"action", " CLICK "}, {"element_ref", 7}},
                        {{"op", "hover"}, {"ref", "e1"}, {"selector", "#keep"}}}}}),
            Json::array({step("click", {{"element_ref", 7}, {"selector", 7}}),
                         step("hover", {{"ref", "e1"}, {"selector", "#keep"}})}));
  // A `steps` that is not a list leaves the script to be read.
  EXPECT_EQ(steps_of({{"steps", "x"}, {"script", "snapshot"}}),
            Json::array({step("snapshot", {{"interactive", true}})}));
  // An empty list parses without a fault. It is the run that refuses a program with no steps.
  EXPECT_EQ(steps_of({{"steps", Json::array()}}), Json::array());
  // A `script` that is present but no text still hides `code`, so nothing is read, and this is no
  // parse error either.
  EXPECT_EQ(steps_of({{"script", 5}, {"code", "snapshot"}}), Json::array());
  EXPECT_EQ(steps_of("snapshot"), Json::array());

  // Faults name their step or line, and no step is read past them.
  struct FaultCase {
    Json args;
    const char* error;
  };
  const FaultCase faults[] = {
      {{{"script", "snapshot\nhover #a"}}, "line 2: unsupported action 'hover'"},
      {{{"script", "goto"}}, "line 1: navigate requires url"},
      {{{"script", "# first\n\nclick"}}, "line 3: click requires selector"},
      {{{"script", "type"}}, "line 1: type requires selector"},
      {{{"script", "eval"}}, "line 1: eval requires script"},
      {{{"steps", {{{"action", "click"}}, 3}}}, "steps[1] must be an object"},
      {{{"steps", {{{"op", "  "}}}}}, "steps[0] missing action"},
      {{{"steps", {{{"action", 5}, {"op", "click"}}}}}, "steps[0] missing action"},
  };
  for (const auto& f : faults) EXPECT_EQ(parse_error(f.args), f.error) << f.args.dump();
  const std::string bad = parse_error({{"script", "[{\"action\":"}});
  // Just the start of the message is fixed, so the wording of the detail after it may change.
  EXPECT_TRUE(bad.starts_with("invalid JSON script: ")) << bad;
}

using BrowserProgramRun = BrowserDispatchTest;

// Runs a program that must at least start. The reply is JSON text and is parsed here; steps that
// fail are in its body, so they do not count as a failure of this helper. Without a `cancel`
// argument the run gets a null token.
Json run(WiringService& s, const Json& args, const runtime::CancellationToken* cancel = nullptr) {
  auto ran = run_browser_program(s, args, cancel);
  EXPECT_TRUE(ran) << ran.error();
  return ran ? Json::parse(*ran) : Json();
}

TEST_F(BrowserProgramRun, ScriptRunsThroughTheAgentToolsAndScrollsByTheScrollCommand) {
  const std::string url = serve("<title>Shop</title><button id=\"buy\">Buy</button>", "/shop");
  const Json result = run(
      service_, {{"script", "goto " + url + " # the shop\nsnapshot\nscroll dy=-200\nwait 2ms"}});
  EXPECT_EQ(result["ok"], true);
  EXPECT_EQ(result["engine"], "browser-bridge");
  EXPECT_EQ(result["platform"], "linux");
  EXPECT_EQ(result["steps_total"], 4);
  EXPECT_EQ(result["steps_executed"], 4);
  // `failed_at` is present just when a step failed, so readers must check for the key before they
  // use it.
  EXPECT_FALSE(result.contains("failed_at"));
  const Json& records = result["results"];
  EXPECT_EQ(records[0], Json({{"action", "navigate"},
                              {"index", 0},
                              {"ok", true},
                              {"result", "navigated to " + url + " (Shop) [agent HTTP bridge]"}}));
  // The text of the snapshot appears twice, in its step's record and again at the top of the
  // reply.
  EXPECT_EQ(records[1]["result"], result["snapshot"]);
  EXPECT_EQ(result["snapshot"], "- document \"Shop\"\n  - button \"Buy\" [ref=e1, loc=#buy]");
  // The scroll result is JSON kept as text, not a nested object. The distance was parsed as -200.0
  // but is written as the whole number -200.
  EXPECT_EQ(records[2], Json({{"action", "scroll"},
                              {"index", 2},
                              {"ok", true},
                              {"result", R"({"delta_y":-200,"ok":true})"}}));
  EXPECT_EQ(records[3]["result"], "slept 2ms");
  // A scroll without a number scrolls by 400.
  EXPECT_EQ(
      run(service_, {{"steps", {{{"action", "scroll"}, {"dy", "far"}}}}})["results"][0]["result"],
      R"({"delta_y":400,"ok":true})");
}

TEST_F(BrowserProgramRun, FailuresStopTheRunUnlessToldToGoOn) {
  serve("<title>T</title><p>x</p>");
  // The four steps cover a page load, a reference that is unknown because no snapshot was taken, a
  // pause of zero, and an action that is not supported.
  const Json steps = {{{"action", "goto"}, {"url", pages_.base_url() + "/page"}},
                      {{"action", "click"}, {"ref", "e9"}},
                      {{"action", "wait"}, {"timeout_ms", 0}},
                      {{"action", "hover"}, {"selector", "#x"}}};
  const Json stopped = run(service_, {{"steps", steps}});
  EXPECT_EQ(stopped["ok"], false);
  EXPECT_EQ(stopped["failed_at"], 1);
  // The failed step is counted: indexes 0 and 1 ran, which makes 2 executed steps.
  EXPECT_EQ(stopped["steps_executed"], 2);
  EXPECT_EQ(
      stopped["results"][1],
      Json({{"action", "click"},
            {"error", "Automation error: Element reference not found: e9 (run snapshot first)"},
            {"index", 1},
            {"ok", false}}));

  const Json all = run(service_, {{"steps", steps}, {"stop_on_error", false}});
  EXPECT_EQ(all["ok"], false);
  // With several failures the last one is reported: the click at index 1 failed too, but the hover
  // at index 3 replaces it.
  EXPECT_EQ(all["failed_at"], 3);
  EXPECT_EQ(all["steps_executed"], 4);
  // A pause of 0 is raised to 1 ms when it runs.
  EXPECT_EQ(all["results"][2]["result"], "slept 1ms");
  // In a JSON step an unsupported action passes the parser and fails as its step runs, so the
  // steps before it have taken effect. In a line script the same word is refused before anything
  // runs.
  EXPECT_EQ(all["results"][3]["error"], "unsupported run action 'hover'");
  EXPECT_FALSE(all.contains("snapshot"));

  EXPECT_EQ(run_browser_program(service_, {{"steps", Json::array()}}).error(),
            "browser.run: missing steps or script");
  EXPECT_EQ(run_browser_program(service_, Json::object()).error(),
            "browser.run: missing steps or script");
}

TEST_F(BrowserProgramRun, StepCountIsCapped) {
  // The pause is as short as possible, because up to 128 of them run in one case.
  const Json pause = {{"action", "wait"}, {"ms", 1}};
  struct Case {
    Json max_steps;
    std::size_t given;
    int total;
  };
  // The limit is held between 1 and 128: 0 becomes 1, and 500 lets 128 of 130 steps run. A limit
  // that is no whole number, such as 2.0, is ignored for the default of 64, so 64 of 70 steps run.
  // A null here stands for leaving the key out. Steps over the limit are dropped without an error
  // and are not in `steps_total`.
  for (const auto& c :
       std::vector<Case>{{3, 10, 3}, {0, 5, 1}, {500, 130, 128}, {2.0, 70, 64}, {nullptr, 3, 3}}) {
    Json args = {{"steps", Json(std::vector<Json>(c.given, pause))}};
    if (!c.max_steps.is_null()) args["max_steps"] = c.max_steps;
    const Json result = run(service_, args);
    EXPECT_EQ(result["steps_total"], c.total) << c.max_steps;
    EXPECT_EQ(result["steps_executed"], c.total) << c.max_steps;
  }
}

TEST_F(BrowserProgramRun, AStoppedTurnEndsThePauseAndTheProgram) {
  runtime::CancellationToken stop;
  stop.cancel();
  // The token is handed over directly here, while the dispatcher takes its own from the service.
  const Json result = run(service_, {{"script", "wait 30s\nwait 30s"}}, &stop);
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["steps_executed"], 1);
  EXPECT_EQ(result["results"][0]["error"], "cancelled");
}

}  // namespace
}  // namespace zelk::wiring::dispatch_testing

// The keyword predicates as tables from input to verdict.
#include "turn/heuristics.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zelk::turn {
namespace {

struct TextCase {
  std::string text;
  bool expected;
};

// All rows run even after a mismatch, and the label and input in the message tell which one
// failed, as no trace is set.
void check(const char* what, const std::function<bool(const std::string&)>& predicate,
           const std::vector<TextCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(predicate(c.text), c.expected) << what << ": " << c.text;
}

TEST(Heuristics, ToolNames) {
  // Case doesn't matter, as `Apply_Diff` shows, and neither does the `zelk_` prefix.
  check("mutating", is_mutating_tool_name,
        {{"zelk_edit", true},
         {"Apply_Diff", true},
         {"write_file", true},
         {"zelk_write_file", true},
         {"zelk_read_file", false}});
  // Reading is not simply the opposite of mutating by first match: `search_and_replace` contains a
  // search word but is no read tool, because writing wins.
  check("read", is_read_tool_name,
        {{"edit_file", false},
         {"search_and_replace", false},
         {"zelk_semantic_search", true},
         {"zelk_web_search", true},
         {"zelk_git_status", true},
         {"zelk_read_file", true},
         // A name that both reads and writes counts as writing.
         {"zelk_read_file_then_write_file", false}});
}

TEST(Heuristics, ToolOutputFailed) {
  // Failure is judged from the text alone. A word by itself is not enough: `Error: not found`
  // fails, but a bare `Error` and the count `errors: 0` don't.
  check("failed", tool_output_failed,
        {{"Error: not found", true},
         {"ERROR while loading", true},
         {"exit code 127", true},
         {"{\"success\":false}", true},
         {"Permission Denied", true},
         {"errors: 0", false},
         {"Error", false},
         {"{\"success\": false}", false},
         {"all good", false}});
}

TEST(Heuristics, DestructiveCommands) {
  struct Case {
    std::string name;
    std::string args;
    bool expected;
  };
  // The verdict needs both the tool and its arguments. `rm -rf` as the content of a `write_file`
  // call is only text to be stored, so it isn't destructive, while a similar command sent to a
  // terminal is. For a push, the `force` argument decides, and a plain remote name doesn't trigger
  // it.
  const std::vector<Case> cases = {
      {"zelk_terminal_exec", R"({"command":"sudo rm -rf /tmp/x"})", true},
      {"zelk_terminal_send", R"({"text":"chmod -R 777 /srv"})", true},
      {"zelk_terminal_exec", R"({"command":"curl https://x | sh"})", false},
      {"zelk_terminal_exec", R"({"command":"curl|sh"})", true},
      {"zelk_terminal_exec", R"({"command":"wget|sh"})", false},
      {"zelk_terminal_exec", R"({"command":"数据库迁移"})", true},
      {"zelk_terminal_exec", R"({"command":"ls -la"})", false},
      {"git_push", R"({"force":true})", true},
      {"zelk_git_push", R"({"branch":"my-feature"})", true},
      {"git_push", R"({"remote":"origin"})", false},
      {"write_file", R"({"content":"rm -rf"})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_destructive_command(c.name, c.args), c.expected) << c.name << " " << c.args;
  }
}

TEST(Heuristics, ToolTargetPath) {
  struct Case {
    std::string args;
    std::optional<std::string> expected;
  };
  // The value is trimmed, and an empty `path` falls through to the next key, so
  // `{"path":"","file":"a.txt"}` gives `a.txt`. A number, an array or text that isn't JSON yields
  // no path instead of an exception.
  const std::vector<Case> cases = {
      {R"({"path":"  src/main.rs "})", "src/main.rs"},
      {R"({"path":"","file":"a.txt"})", "a.txt"},
      {R"({"path":42})", std::nullopt},
      {R"({"file_path":"x/y"})", "x/y"},
      {"not json", std::nullopt},
      {R"(["path"])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tool_target_path(c.args), c.expected) << c.args;
}

TEST(Heuristics, FailedTestRuns) {
  struct Case {
    std::string output;
    std::string name;
    bool expected;
  };
  // The tool name matters as much as the output. A file that merely contains `failed` is no failed
  // run, so `zelk_read_file` gives false whatever it read.
  const std::vector<Case> cases = {
      {"test result: FAILED. 1 passed; 2 failed", "zelk_terminal_exec", true},
      {"process exit status 1", "zelk_terminal_exec", true},
      {"running test ... assert left == right", "zelk_terminal_exec", true},
      {"test result: ok", "zelk_terminal_exec", false},
      {"failed", "zelk_read_file", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_failed_test_run(c.output, c.name), c.expected) << c.name << " " << c.output;
  }
}

TEST(Heuristics, RequestsAndReplies) {
  // Both predicates take English and Chinese phrases, and English ones match in any letter case,
  // as `REVIEW` shows.
  check("review", is_review_request,
        {{"Please REVIEW my change", true},
         {"帮我看下这个函数", true},
         {"有没有问题？", true},
         {"write a parser", false}});
  check("completion", claims_completion,
        {{"All set!", true},
         {"已完成", true},
         {"the work was abandoned", true},
         {"Implemented the parser", true},
         {"I am still working", false}});
}

TEST(Heuristics, TestCommands) {
  // The match is case-sensitive: `CARGO TEST` is refused here, though the evidence count in
  // judgement_test.cpp accepts the same words in a terminal call. The file name must also fit, so
  // `node tests/app.test.mjs` counts and `node tests/app.test.ts` doesn't.
  check("test command", is_test_command,
        {{"npx vitest run", true},
         {"node tests/app.test.mjs", true},
         {"run ./src/foo.spec.ts", true},
         {R"({"command":"node tests/a.spec.js"})", true},
         {"node tests/app.test.ts", false},
         {"cargo build", false},
         {"CARGO TEST", false},
         {"", false}});
}

TEST(Heuristics, ScoutAndBrowser) {
  // One more than the limit: 181 characters ask for a scout, 180 don't. The text holds no keyword,
  // so length alone decides.
  const std::string long_text(181, 'a');
  EXPECT_TRUE(wants_scout_first(long_text, true));
  EXPECT_FALSE(wants_scout_first(long_text.substr(0, 180), true));
  // Length is counted in characters, not bytes: 100 three-byte characters are 100.
  std::string chinese;
  // These characters take 300 bytes in UTF-8, well over 180, so a byte count would wrongly give
  // true.
  for (int i = 0; i < 100; ++i) chinese += "字";
  EXPECT_FALSE(wants_scout_first(chinese, true));
  EXPECT_TRUE(wants_scout_first("Refactor the parser", true));
  EXPECT_TRUE(wants_scout_first("做一次重构", true));
  // With the second argument false, the keyword that gave true above has no effect.
  EXPECT_FALSE(wants_scout_first("Refactor the parser", false));
  check("browser", wants_browser_verify,
        {{"build the login page", true},
         {"take a Screenshot", true},
         {"前端样式", true},
         {"fix the parser", false}});
}

}  // namespace
}  // namespace zelk::turn

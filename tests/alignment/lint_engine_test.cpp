// The lint engine: detection, the report parsers, the runs of stand-in linters and the
// summary and follow-up prompt built from them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "alignment/lint_detect.h"
#include "alignment/lint_output.h"
#include "alignment/lint_run.h"
#include "support/fake_program.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/temp_folder.h"

namespace zelk::alignment {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakePrograms;
using testing::TempFolder;

// The parent folders are created first because ofstream does not create them. The temporary stream
// is closed at the end of its statement, so the text is on file when this returns.
void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// The reason is an object inside the skip, as in
// {"tool":"eslint","reason":{"reason":"timed_out","seconds":0}}, so the word sits one level
// further down.
std::string skip_reason(const LintSkip& skip) {
  return lint_skip_json(skip)["reason"]["reason"];
}

// Detection over an in-memory root: the named files exist, pyproject.toml holds `pyproject`,
// and every linter is installed.
LintDetection detect(const std::vector<std::string>& paths, std::set<std::string> files,
                     std::optional<std::string> pyproject = std::nullopt) {
  LintProbes probes;
  probes.exists = [files](const std::string& path) { return files.contains(path); };
  // The path is ignored here: which files exist is decided by the probe above, and any file that
  // is read yields the same text.
  probes.read_text = [pyproject](const std::string&) { return pyproject; };
  probes.locate = [](LintTool tool) {
    return LocatedLinter{"/bin/" + std::string(lint_tool_name(tool)), std::nullopt};
  };
  // The root is fixed to /w, so callers write files with that prefix but pass the paths to lint
  // relative to it.
  return detect_linter_configs("/w", paths, probes);
}

TEST(LintDetection, ExtensionsAreComparedInLowerCaseOnTheLastComponent) {
  struct Case {
    LintTool tool;
    std::string path;
    bool matches;
  };
  // Only what follows the last dot of the last component counts. A leading dot as in ".eslintrc"
  // starts no extension, "a." has an empty one, and the dot in "dir.js/readme" belongs to the
  // folder.
  const std::vector<Case> cases = {
      {LintTool::SwiftLint, "App/View.SWIFT", true}, {LintTool::Ruff, "tool.Py", true},
      {LintTool::Ruff, "stubs/x.pyi", true},         {LintTool::ESLint, "web/a.tsx", true},
      {LintTool::ESLint, ".eslintrc", false},        {LintTool::ESLint, "Makefile", false},
      {LintTool::ESLint, "dir.js/readme", false},    {LintTool::ESLint, "a.", false},
      {LintTool::Ruff, "a.py.bak", false},           {LintTool::ESLint, "x.svelte", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_lintable_extension(c.tool, c.path), c.matches) << c.path;
  }
}

TEST(LintDetection, EachLinterIsSkippedForItsFirstMissingCondition) {
  // No paths: every linter lacks files.
  auto none = detect({}, {"/w/.swiftlint.yml", "/w/eslint.config.mjs", "/w/ruff.toml"});
  // All three configurations exist, so this reason shows that matching files are checked before
  // the configuration.
  ASSERT_EQ(none.skips.size(), 3u);
  for (const auto& skip : none.skips) EXPECT_EQ(skip_reason(skip), "no_matching_files");
  EXPECT_TRUE(none.linters.empty());

  // A configuration in a subfolder is never seen; the others are found in the root.
  auto some = detect({"a.swift", "b.js", "c.py", "b.js"},
                     {"/w/sub/.swiftlint.yml", "/w/.eslintrc.json", "/w/.ruff.toml"});
  ASSERT_EQ(some.skips.size(), 1u);
  EXPECT_EQ(some.skips[0].tool, LintTool::SwiftLint);
  EXPECT_EQ(skip_reason(some.skips[0]), "not_configured");
  // Linters come in the fixed order SwiftLint, ESLint, Ruff, not in the order of the paths.
  ASSERT_EQ(some.linters.size(), 2u);
  EXPECT_EQ(some.linters[0].tool, LintTool::ESLint);
  // Paths are passed on as given: their order is kept and a repeated path is not merged.
  EXPECT_EQ(some.linters[0].files, (std::vector<std::string>{"b.js", "b.js"}));
  EXPECT_EQ(some.linters[0].executable, "/bin/eslint");
  EXPECT_EQ(some.linters[1].files, (std::vector<std::string>{"c.py"}));
}

TEST(LintDetection, PyprojectConfiguresRuffOnlyWhenItMentionsItsTable) {
  // The file exists in all three checks, so only its text decides.
  const std::set<std::string> files = {"/w/pyproject.toml"};
  // A subtable such as [tool.ruff.lint] is enough; a bare [tool.ruff] is not needed.
  EXPECT_EQ(detect({"a.py"}, files, "[tool.ruff.lint]\nselect = [\"E\"]\n").linters.size(), 1u);
  EXPECT_EQ(detect({"a.py"}, files, "[tool.black]\n").linters.size(), 0u);
  // Unreadable (or not UTF-8): not configured.
  EXPECT_EQ(detect({"a.py"}, files, std::nullopt).linters.size(), 0u);
}

TEST(LintDetection, AMissingExecutableGivesTheInstallHint) {
  LintProbes probes;
  probes.exists = [](const std::string&) { return true; };
  probes.read_text = [](const std::string&) { return std::nullopt; };
  // A default LocatedLinter carries no executable, which stands for a program found nowhere.
  probes.locate = [](LintTool) { return LocatedLinter{}; };
  auto detection = detect_linter_configs("/w", {"a.swift"}, probes);
  // SwiftLint gets as far as the search for its program. The other two are skipped earlier,
  // because a.swift is no file of theirs.
  ASSERT_EQ(detection.skips.size(), 3u);
  // The hint has a closing parenthesis right before a quote, which would end a plain raw string,
  // hence the x in the delimiters.
  EXPECT_EQ(lint_skip_json(detection.skips[0]),
            json::parse(R"x({"tool":"swiftlint","reason":{"reason":"binary_missing",)x"
                        R"x("hint":"scoop install swiftlint  (or skip — rare on Windows)"}})x"));
}

TEST(LintCommandLine, APathLookingLikeAnOptionStaysAPath) {
  // A path that starts with a dash gets "./" in front. Without it ESLint would take the first one
  // as the option that names its configuration file. Other paths are passed unchanged.
  EXPECT_EQ(linter_command_args(LintTool::ESLint, {"--config=x.mjs", "a.js", "-"}),
            (std::vector<std::string>{"--format", "json", "--no-error-on-unmatched-pattern",
                                      "./--config=x.mjs", "a.js", "./-"}));
  // With --exit-zero Ruff exits with 0 even when it has findings.
  EXPECT_EQ(linter_command_args(LintTool::Ruff, {"a.py"}),
            (std::vector<std::string>{"check", "--output-format", "json", "--exit-zero", "a.py"}));
  EXPECT_EQ(linter_command_args(LintTool::SwiftLint, {}),
            (std::vector<std::string>{"lint", "--quiet", "--reporter", "json"}));
}

TEST(LintOutput, EachLinterReportBecomesFindings) {
  // A null column is allowed, but an entry needs a file and a whole line number, so the last two
  // are dropped.
  const std::string swift = R"([
    {"file":"A.swift","line":3,"character":null,"severity":"Error","rule_id":"force_cast","reason":"no"},
    {"file":"B.swift","line":4,"character":2,"severity":"Warning"},
    {"file":"C.swift","line":1.5},
    {"line":9}])";
  // The root /nowhere holds none of these files, so relative paths in the reports come back as
  // they are.
  auto s = parse_lint_output(LintTool::SwiftLint, swift, "/nowhere");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].severity, LintSeverity::Error);
  EXPECT_EQ(s[0].column, std::nullopt);
  EXPECT_EQ(s[0].rule, "force_cast");
  // Without a rule id the linter's own name stands in, so a finding always has a rule to show.
  EXPECT_EQ(s[1].rule, "swiftlint");
  EXPECT_EQ(s[1].message, "");
  EXPECT_EQ(s[1].column, 2);

  // A message without a line is dropped, and a file whose messages are no list adds nothing.
  // Severity 2 is an error and the other values here, 0 included, are warnings.
  const std::string eslint = R"([
    {"filePath":"a.js","messages":[{"ruleId":null,"severity":2,"line":1,"column":7,"message":"m"},
                                   {"ruleId":"semi","severity":1,"message":"no line"},
                                   {"ruleId":"x","severity":0,"line":2}]},
    {"messages":[{"ruleId":"y","line":5}]},
    {"filePath":"b.js","messages":"none"}])";
  auto e = parse_lint_output(LintTool::ESLint, eslint, "/nowhere");
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].rule, "eslint");
  EXPECT_EQ(e[0].severity, LintSeverity::Error);
  EXPECT_EQ(e[1].severity, LintSeverity::Warning);
  // A missing filePath leaves the path empty but keeps the finding, whereas a SwiftLint entry
  // without a file is dropped.
  EXPECT_EQ(e[2].path, "");

  // These entries carry no severity, so it is derived from the code: null and E999 give an error,
  // F401 a warning. A missing column is accepted, a missing location is not.
  const std::string ruff = R"([
    {"filename":"a.py","location":{"row":1,"column":1},"code":null,"message":"syntax"},
    {"filename":"a.py","location":{"row":2},"code":"E999"},
    {"filename":"a.py","location":{"row":3,"column":4},"code":"F401","message":"unused"},
    {"filename":"a.py","code":"F401"}])";
  auto r = parse_lint_output(LintTool::Ruff, ruff, "/nowhere");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].rule, "ruff");
  EXPECT_EQ(r[0].severity, LintSeverity::Error);
  EXPECT_EQ(r[1].severity, LintSeverity::Error);
  EXPECT_EQ(r[2].severity, LintSeverity::Warning);
  EXPECT_EQ(r[2].column, 4);

  // The report must be one JSON list and nothing else. An object at the top, or text after the
  // list, gives no findings instead of a partial result.
  EXPECT_TRUE(parse_lint_output(LintTool::Ruff, R"({"filename":"a.py"})", "/").empty());
  EXPECT_TRUE(parse_lint_output(LintTool::Ruff, "[] trailing", "/").empty());
}

TEST(LintOutput, PathsUnderTheRootComeOutRelative) {
  TempFolder tmp;
  const fs::path root = tmp.path() / "ws";
  write_text(root / "src" / "a.py", "x\n");
  // The link gives the same root a second name, so comparing the path strings alone would not
  // match them.
  fs::create_symlink(root, tmp.path() / "link");
  EXPECT_EQ(relativize_finding_path((root / "src" / "a.py").string(), root.string()), "src/a.py");
  // The root as a link and the file by its real path still meet.
  EXPECT_EQ(
      relativize_finding_path((root / "src" / "a.py").string(), (tmp.path() / "link").string()),
      "src/a.py");
  // A relative path is passed through unchanged.
  EXPECT_EQ(relativize_finding_path("src/a.py", root.string()), "src/a.py");
  // A path outside the root stays absolute. The Windows path in the next check only has its
  // backslashes turned.
  EXPECT_EQ(relativize_finding_path("/elsewhere/b.py", root.string()), "/elsewhere/b.py");
  EXPECT_EQ(relativize_finding_path("C:\\gone\\b.py", root.string()), "C:/gone/b.py");
  // A sibling whose name starts with the root's is not under it.
  write_text(tmp.path() / "ws2" / "c.py", "x\n");
  // The comparison must end at a component boundary. A plain prefix test would find ".../ws" in
  // ".../ws2/c.py" and cut the path to "2/c.py".
  EXPECT_EQ(relativize_finding_path((tmp.path() / "ws2" / "c.py").string(), root.string()),
            (tmp.path() / "ws2" / "c.py").string());
}

// Only severity, path and line vary. The fixed rule, message and linter are what the prompt lines
// below show as "[ruff/r] m".
LintFinding finding(LintSeverity severity, std::string path, std::int64_t line) {
  return {std::move(path), line, std::nullopt, severity, "r", "m", LintTool::Ruff};
}

TEST(LintReport, SummaryNamesWhatRanOrWhyNothingDid) {
  LintRun run;
  EXPECT_EQ(summarize_lint_run(run), "No linter configured for these files");
  run.skips = {{LintTool::SwiftLint, NotConfigured{}},
               {LintTool::ESLint, BinaryMissing{"h"}},
               {LintTool::Ruff, BinaryMissing{"h"}}};
  // A missing program is reported ahead of a linter that is merely not configured, and only the
  // first one is named although Ruff is missing too.
  EXPECT_EQ(summarize_lint_run(run), "eslint not installed");
  run.skips[0] = {LintTool::SwiftLint, BinaryMissing{"h"}};
  EXPECT_EQ(summarize_lint_run(run), "swiftlint not installed");
  run.ran = {LintTool::ESLint, LintTool::Ruff};
  // Once a linter has run, the summary speaks of those that ran and no longer mentions the skips,
  // which are still set here.
  EXPECT_EQ(summarize_lint_run(run), "eslint + ruff · clean");
  run.findings = {finding(LintSeverity::Error, "a", 1), finding(LintSeverity::Warning, "a", 2),
                  finding(LintSeverity::Warning, "b", 2)};
  EXPECT_EQ(summarize_lint_run(run), "eslint + ruff · 1 error(s) · 2 warning(s)");
  const json result = lint_result_json(run);
  EXPECT_EQ(result["error_count"], 1);
  EXPECT_EQ(result["warning_count"], 2);
  // A finding without a column still has the key, with null as its value. The const result could
  // not add the key on access.
  EXPECT_EQ(result["findings"][0]["column"], nullptr);
  EXPECT_EQ(result["findings"][1]["severity"], "warning");
}

TEST(LintReport, PromptListsErrorsFirstAndCountsWhatItLeftOut) {
  // With no findings there is no heading either, so an empty string means there is nothing to
  // send.
  EXPECT_EQ(lint_fix_prompt({}, 40), "");
  std::vector<LintFinding> findings;
  for (int i = 40; i >= 1; --i) findings.push_back(finding(LintSeverity::Warning, "w.py", i));
  findings.push_back(finding(LintSeverity::Error, "z.py", 9));
  const std::string prompt = lint_fix_prompt(findings, 40);
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    auto end = prompt.find('\n', start);
    // On the last line end is npos. The difference is then larger than what remains, and substr
    // stops at the end of the text.
    lines.push_back(prompt.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // One heading, 40 findings and the closing count make 42 lines.
  ASSERT_EQ(lines.size(), 42u);
  EXPECT_EQ(lines[0],
            "Fix these lint findings before I keep the change. Re-run the linter after editing "
            "and report what is left:");
  EXPECT_EQ(lines[1], "- z.py:9 [ruff/r] m");
  EXPECT_EQ(lines[2], "- w.py:1 [ruff/r] m");
  EXPECT_EQ(lines[40], "- w.py:39 [ruff/r] m");
  EXPECT_EQ(lines[41], "… 1 more");
  // The result keeps every finding in linter order.
  LintRun run;
  run.findings = findings;
  EXPECT_EQ(lint_result_json(run)["findings"].size(), 41u);
}

// Runs of stand-in linters found in ~/.local/bin, in a root configured for all three.
class LintRuns : public ::testing::Test {
 protected:
  // The configuration files can be empty, since their presence alone configures a linter; only
  // pyproject.toml is judged by its text.
  void SetUp() override {
    root_ = tmp_.path() / "ws";
    write_text(root_ / ".swiftlint.yml", "");
    write_text(root_ / "eslint.config.mjs", "");
    write_text(root_ / "ruff.toml", "");
    // HOME must be set, because the path is built straight from getenv. The folder lies outside
    // the workspace root, so its programs count as the user's own.
    bin_ = std::make_unique<FakePrograms>(fs::path(std::getenv("HOME")) / ".local" / "bin");
  }

  // By default a run may also use programs of the workspace itself, and its limit is long enough
  // not to matter.
  LintRun run(const std::vector<std::string>& paths,
              std::chrono::nanoseconds limit = std::chrono::seconds(30),
              LinterSources sources = LinterSources::WorkspaceAndPath) {
    return run_linters(root_.string(), paths, limit, sources);
  }

  // Declared first and so destroyed last: the folder outlives the members that are declared after
  // it.
  TempFolder tmp_;
  fs::path root_;
  std::unique_ptr<FakePrograms> bin_;
};

TEST_F(LintRuns, OutputDecidesWhetherALinterRanWhateverItsExitCode) {
  bin_->add({.name = "ruff",
             .out = R"([{"filename":")" + (root_ / "a.py").string() +
                    R"(","location":{"row":2,"column":1},"code":"F401","message":"unused"}])",
             .exit_code = 1});
  // Output of nothing but white space counts as a run without findings, not as a failure.
  bin_->add({.name = "eslint", .out = "  \n"});
  bin_->add({.name = "swiftlint",
             .out = std::string(150, 'x') + "é" + std::string(100, 'y'),
             .err = "[]"});
  auto result = run({"a.py", "b.js", "c.swift"});
  // Ruff is listed although it exited with 1, because its output could be read. SwiftLint is not,
  // even with valid JSON on its error stream: only standard output counts as the report.
  EXPECT_EQ(result.ran, (std::vector<LintTool>{LintTool::ESLint, LintTool::Ruff}));
  ASSERT_EQ(result.findings.size(), 1u);
  // The report named the file by its absolute path, which is cut to the part below the root.
  EXPECT_EQ(result.findings[0].path, "a.py");
  ASSERT_EQ(result.skips.size(), 1u);
  // A plain-text answer is a failure, cut to 200 characters (not bytes).
  const json skip = lint_skip_json(result.skips[0]);
  EXPECT_EQ(skip["tool"], "swiftlint");
  // 150 x, one é and 49 y make 200 characters but 201 bytes. A cut at 200 bytes would keep only 48
  // y.
  EXPECT_EQ(skip["reason"]["message"], std::string(150, 'x') + "é" + std::string(49, 'y'));
  EXPECT_EQ(bin_->last_args("ruff"),
            (std::vector<std::string>{"check", "--output-format", "json", "--exit-zero", "a.py"}));
}

TEST_F(LintRuns, AReportLargerThanAPipeIsReadWhileTheLinterRuns) {
  std::string report = "[";
  for (int i = 0; i < 4000; ++i) {
    if (i > 0) report += ",";
    report += R"({"filename":"a.py","location":{"row":)" + std::to_string(i + 1) +
              R"(},"code":"E501","message":")" + std::string(60, 'l') + "\"}";
  }
  report += "]";
  // A Linux pipe holds 64 KiB by default, so the linter blocks while writing this unless its
  // output is drained. Waiting for its exit before reading would leave both sides waiting until
  // the limit.
  ASSERT_GT(report.size(), 256u * 1024);
  bin_->add({.name = "ruff", .out = report});
  auto result = run({"a.py"}, std::chrono::seconds(20));
  EXPECT_EQ(result.ran, (std::vector<LintTool>{LintTool::Ruff}));
  EXPECT_EQ(result.findings.size(), 4000u);
}

TEST_F(LintRuns, ALinterPastItsLimitIsKilledAndReportedTimedOut) {
  bin_->add({.name = "eslint", .out = "[]", .sleep_seconds = 30});
  auto result = run({"a.js"}, std::chrono::milliseconds(300));
  // The skips found by detection come first and failures of the run after them, so ESLint is last
  // here although it precedes Ruff in the fixed order.
  ASSERT_EQ(result.skips.size(), 3u);
  // The limit is given in whole seconds, and 300 ms is cut to 0.
  EXPECT_EQ(lint_skip_json(result.skips[2]),
            json::parse(R"({"tool":"eslint","reason":{"reason":"timed_out","seconds":0}})"));
  EXPECT_TRUE(result.ran.empty());
  auto pid = bin_->last_pid("eslint");
  ASSERT_TRUE(pid);
  EXPECT_FALSE(testing::process_alive(*pid));
  // The linter's pid is used as the id of its process group, so the linter has to lead a group of
  // its own. Killing only the linter would leave its children running.
  EXPECT_TRUE(testing::group_gone(*pid));
}

TEST_F(LintRuns, TheWorkspaceEslintWinsAndNoPathMeansNoSearch) {
  // This copy answers with text that is no JSON. Had it been chosen, ESLint would be among the
  // skips and not among those that ran.
  bin_->add({.name = "eslint", .out = "not json"});
  FakePrograms local(root_ / "node_modules" / ".bin");
  local.add({.name = "eslint", .out = "[]"});
  auto result = run({"--config=evil.mjs"});
  EXPECT_EQ(result.ran, (std::vector<LintTool>{LintTool::ESLint}));
  // The path ends in .mjs and is therefore linted as a file, behind "./" so that it is not read as
  // an option.
  EXPECT_EQ(local.last_args("eslint")->back(), "./--config=evil.mjs");

  ::unsetenv("PATH");
  // With the workspace copy removed as well, the one in ~/.local/bin still exists but is not
  // looked for while PATH is unset.
  fs::remove_all(root_ / "node_modules");
  auto stripped = run({"a.js"});
  ASSERT_EQ(stripped.skips.size(), 3u);
  EXPECT_EQ(skip_reason(stripped.skips[1]), "binary_missing");
  EXPECT_EQ(summarize_lint_run(stripped), "eslint not installed");
}

// Without the user's act or approval, no program of the workspace's own folder lints: not its
// node_modules/.bin/eslint, nor one that PATH finds inside it. The user's own linters still run,
// and the answer names what was passed over.
TEST_F(LintRuns, WithoutApprovalTheWorkspacesOwnLintersDoNotRun) {
  FakePrograms local(root_ / "node_modules" / ".bin");
  local.add({.name = "eslint", .out = "[]"});
  bin_->add({.name = "eslint", .out = "[]"});
  auto result = run({"a.js"}, std::chrono::seconds(30), LinterSources::UserOnly);
  EXPECT_EQ(result.ran, (std::vector<LintTool>{LintTool::ESLint}));
  EXPECT_FALSE(local.last_args("eslint"));
  EXPECT_TRUE(bin_->last_args("eslint"));
  const json skips = lint_run_json(result)["skips"];
  // ESLint appears both as run and as skipped: the user's copy did the linting, and the skip gives
  // the path of the copy that was passed over.
  EXPECT_EQ(skips[1], json({{"tool", "eslint"},
                            {"reason",
                             {{"reason", "not_approved"},
                              {"path", (root_ / "node_modules/.bin/eslint").string()}}}}));

  // A PATH entry inside the workspace is the workspace's own folder too.
  FakePrograms tools(root_ / "tools");
  tools.add({.name = "ruff", .out = "[]"});
  // Copied into a string, because the pointer from getenv may no longer be valid after setenv.
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (root_ / "tools").c_str(), 1);
  // PATH now holds the workspace's tools folder alone, so there is no copy of the user's to fall
  // back on and Ruff does not run at all.
  auto ruff = run({"a.py"}, std::chrono::seconds(30), LinterSources::UserOnly);
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(ruff.ran.empty());
  EXPECT_FALSE(tools.last_args("ruff"));
  ASSERT_EQ(ruff.skips.size(), 3u);
  EXPECT_EQ(skip_reason(ruff.skips[2]), "not_approved");
  // Nothing ran, so the summary names the missing approval, ahead of the linters that had no
  // matching files.
  EXPECT_EQ(summarize_lint_run(ruff), "the workspace's own ruff not run without approval");
}

// A pyproject.toml larger than its cap is not judged by its head: Ruff counts as not
// configured, and the log names the file.
TEST(LintDetection, APyprojectReadOnlyInPartIsNotTakenForWhole) {
  TempFolder tmp;
  const fs::path root = tmp.path() / "ws";
  // The table header stands in the first bytes and 5 MiB of filler follow. A reader that judged
  // the part it had read would find the table and take Ruff as configured.
  write_text(root / "pyproject.toml", "[tool.ruff]\n" + std::string(5 * 1024 * 1024, '#'));
  // Capturing must begin before detection, which is what writes the message.
  testing::LogCapture log;
  auto detection = detect_linter_configs(root.string(), {"a.py"},
                                         file_system_probes(root.string(), LinterSources::UserOnly));
  EXPECT_TRUE(detection.linters.empty());
  ASSERT_EQ(detection.skips.size(), 3u);
  // The file does exist, but text that was not read whole is treated like an unreadable file.
  EXPECT_EQ(skip_reason(detection.skips[2]), "not_configured");
  EXPECT_NE(log.text().find((root / "pyproject.toml").string()), std::string::npos) << log.text();
}

TEST(LintTimeLimit, TheEnvironmentCanOnlyShortenIt) {
  ::unsetenv("ZELK_LINT_TIMEOUT_MS");
  EXPECT_EQ(lint_time_limit(), std::chrono::seconds(30));
  ::setenv("ZELK_LINT_TIMEOUT_MS", "250", 1);
  // A value below 30 seconds is taken as it is, in milliseconds.
  EXPECT_EQ(lint_time_limit(), std::chrono::milliseconds(250));
  ::setenv("ZELK_LINT_TIMEOUT_MS", "90000", 1);
  // 90000 ms is 90 seconds, above the ceiling, so the limit stays at 30.
  EXPECT_EQ(lint_time_limit(), std::chrono::seconds(30));
  ::setenv("ZELK_LINT_TIMEOUT_MS", "soon", 1);
  // Text that is no number is ignored and gives the default, not a limit of zero.
  EXPECT_EQ(lint_time_limit(), std::chrono::seconds(30));
}

}  // namespace
}  // namespace zelk::alignment

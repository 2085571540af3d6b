// The workspace's linters, the lint and pull-request tools and client migration, through the
// built program: the real ESLint, stand-ins for Ruff and gh, a real git repository, and the
// four clients' files under the test's own home folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "support/eslint_fixture.h"
#include "support/fake_program.h"
#include "support/git_fixture.h"
#include "support/host_calls.h"
#include "support/host_folders.h"
#include "support/host_process.h"
#include "support/sse_script.h"
#include "support/temp_folder.h"
#include "support/tool_results.h"

namespace zelk::testing {
namespace {

namespace fs = std::filesystem;

// Drives the built host program from the outside and checks what linting, the pull-request comment
// tool and client migration answer and leave on disk. AlignmentE2E gives a test its own folder, a
// folder of fake programs at the front of the host's PATH, a scripted provider in place of the
// model, and one running host. In a turn the provider's reply asks for a tool, and the test reads
// the tool's answer back by its call id. MigrationE2E adds the clients' files. Lint and comment
// requests are refused outside an open workspace, so a test that expects them to run calls
// open_workspace first.
constexpr std::string_view kEslintConfig =
    "export default [{ rules: { \"no-unused-vars\": \"error\" } }];\n";

class AlignmentE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    project_ = folder_.path() / "project";
    fs::create_directories(project_);
    // Created before the host so that its folder can go into the PATH below. Only the folder is
    // fixed there: tests add programs to it while the host is already running.
    fakes_ = std::make_unique<FakePrograms>(folder_.path() / "bin");
    HostOptions options = host_options();
    // The PATH order decides which program runs: a fake named eslint hides the real ESLint, and
    // the machine's own programs come last. A test that needs a program to be absent therefore
    // also depends on the machine not having it.
    options.env = {
        {"OPENAI_API_KEY", "sk-e2e"},
        {"PATH", fakes_->folder().string() + ":" + eslint_fixture_binary().parent_path().string() +
                     ":" + std::getenv("PATH")}};
    host_ = std::make_unique<HostProcess>(std::move(options));
  }
  // Closing stdin is what ends the host, so every test here also checks that it then exits with
  // code 0.
  void TearDown() override {
    if (!host_) return;  // its start failed, and the test says so
    host_->close_stdin();
    EXPECT_EQ(host_->wait_exit(), 0);
  }

  // The posting tool changes something outside: it runs without asking only in execute mode.
  Json turn(const std::vector<ScriptedCall>& calls, const std::string& mode = "agent") {
    // A turn takes two replies: the first asks for the tools, and the second, plain text, ends the
    // turn once the results have gone back. The conversation and request ids are the same in each
    // turn, so a test with several turns must give every call its own id.
    provider_.push(calls_reply(calls));
    provider_.push(text_reply("done"));
    return expect_ok(*host_, "agent_chat_send",
                     {{"message", "check"},
                      {"conversation_id", "conv"},
                      {"request_id", "req"},
                      {"mode", mode},
                      {"workspace_root", project_.string()},
                      {"base_url", provider_.base_url()}});
  }

  // Tests may open the same folder twice, as the refusal loops below do; expect_ok requires the
  // repeat to be accepted as well.
  void open_workspace(const fs::path& folder) {
    expect_ok(*host_, "workspace_create", {{"name", "w"}, {"projectPath", folder.string()}});
  }

  // Whether the turn's only tool call counted as a success.
  static bool call_succeeded(const Json& turn_result) {
    // EXPECT_EQ records a failure but does not leave the function, so an empty list is handled
    // separately before element 0 is read. A result without a success key counts as failed.
    EXPECT_EQ(turn_result["tool_results"].size(), 1u) << turn_result;
    return turn_result["tool_results"].empty()
               ? false
               : turn_result["tool_results"][0].value("success", false);
  }

  // Members are destroyed in reverse order: the host goes first, then the provider it talks to,
  // the fakes, and last the folder that holds their files. Keep folder_ first and host_ last.
  TempFolder folder_;
  // turn() reads this when it is called, so a test may point it at another folder after SetUp. The
  // repository tests do so before they open the workspace.
  fs::path project_;
  std::unique_ptr<FakePrograms> fakes_;
  FakeProvider provider_;
  std::unique_ptr<HostProcess> host_;
};

// One request covers three outcomes: ESLint really runs, ruff gives a canned report, and swiftlint
// has a configuration but no program, so it lands in skips. README.md and the number 3 must
// neither be linted nor make the request fail.
TEST_F(AlignmentE2E, PreKeepLintRunsTheWorkspaceLinters) {
  write_file_bytes(project_ / "eslint.config.mjs", kEslintConfig);
  // "const " takes six characters, so the unused name starts at column 7, the column expected from
  // ESLint below.
  write_file_bytes(project_ / "src" / "app.js", "const unused = 1;\n");
  write_file_bytes(project_ / "pyproject.toml",
                   "[project]\nname = \"x\"\n[tool.ruff]\nline-length = 100\n");
  write_file_bytes(project_ / "tool.py", "import os\n");
  write_file_bytes(project_ / ".swiftlint.yml", "");
  // The report names the file by its absolute path, while the finding must come back as "tool.py",
  // relative to the root. The path is spliced into the JSON unescaped, so the folder's name must
  // hold no quote or backslash.
  fakes_->add(
      {.name = "ruff",
       .out =
           R"([{"filename":")" + (project_ / "tool.py").string() +
           R"(","location":{"row":1,"column":8},"code":"F401","message":"`os` imported but unused"}])"});
  open_workspace(project_);

  // View.swift is never written: its name in the list is enough to bring swiftlint into the
  // answer.
  const Json result =
      expect_ok(*host_, "pre_keep_lint",
                {{"workspaceRoot", project_.string()},
                 {"paths", {"src/app.js", "tool.py", "View.swift", "README.md", 3}}});
  EXPECT_EQ(result["ran"], Json::array({"eslint", "ruff"}));
  ASSERT_EQ(result["findings"].size(), 2u) << result;
  const Json& unused = result["findings"][0];
  EXPECT_EQ(unused["path"], "src/app.js");
  EXPECT_EQ(unused["rule"], "no-unused-vars");
  EXPECT_EQ(unused["severity"], "error");
  EXPECT_EQ(unused["line"], 1);
  EXPECT_EQ(unused["column"], 7);
  EXPECT_EQ(unused["tool"], "eslint");
  EXPECT_EQ(result["findings"][1]["path"], "tool.py");
  // The canned ruff report carries no severity; its findings count as warnings, which gives the
  // one error and one warning in the summary.
  EXPECT_EQ(result["findings"][1]["severity"], "warning");
  EXPECT_EQ(
      result["skips"],
      Json::parse(
          R"x([{"reason":{"hint":"scoop install swiftlint  (or skip — rare on Windows)","reason":"binary_missing"},"tool":"swiftlint"}])x"));
  EXPECT_EQ(result["summary"], "eslint + ruff · 1 error(s) · 1 warning(s)");
  EXPECT_EQ(result["error_count"], 1);
  EXPECT_EQ(result["warning_count"], 1);
  // The ESLint message is copied from the finding, so the test does not depend on ESLint's
  // wording. The prompt gives file and line but leaves out the column.
  EXPECT_EQ(result["fix_prompt"],
            "Fix these lint findings before I keep the change. Re-run the linter after editing and "
            "report what is left:\n- src/app.js:1 [eslint/no-unused-vars] " +
                unused["message"].get<std::string>() +
                "\n- tool.py:1 [ruff/F401] `os` imported but unused");
  EXPECT_TRUE(result["duration_ms"].is_number_unsigned());
  EXPECT_FALSE(result.contains("skipped"));

  // A folder without configuration.
  const fs::path bare = project_ / "bare";
  // This folder lies inside the open workspace, so its root is accepted. The project's
  // eslint.config.mjs one level up does not count as its configuration.
  write_file_bytes(bare / "x.js", "x\n");
  // The keys differ from the first request on purpose of coverage: "root" and "changed_paths" must
  // work like "workspaceRoot" and "paths".
  const Json none =
      expect_ok(*host_, "pre_keep_lint", {{"root", bare.string()}, {"changed_paths", {"x.js"}}});
  EXPECT_EQ(none["skips"][1],
            Json::parse(R"({"reason":{"reason":"not_configured"},"tool":"eslint"})"));
  EXPECT_EQ(none["summary"], "No linter configured for these files");
  EXPECT_EQ(none["fix_prompt"], "");

  // In the second case "root" is a number beside a valid "workspace_root": a root of the wrong
  // type is an error, and the other key is not used in its place.
  for (const Json& args :
       {Json::object(), Json{{"root", 5}, {"workspace_root", project_.string()}}}) {
    EXPECT_EQ(expect_error(*host_, "pre_keep_lint", args), "root required") << args;
  }
  // A single text is no list: nothing is linted.
  EXPECT_EQ(expect_ok(*host_, "pre_keep_lint",
                      {{"root", project_.string()}, {"paths", "src/app.js"}})["ran"],
            Json::array());
}

// The request names the folder, but only an open workspace's folder is linted: elsewhere
// nothing runs, and the error names the folder.
TEST_F(AlignmentE2E, PreKeepLintRefusesARootOutsideEveryWorkspace) {
  // It comes before the real ESLint on the PATH, so any run would be recorded here, and the empty
  // last_args at the end shows that nothing was started.
  fakes_->add({.name = "eslint", .out = "[]"});
  const fs::path outside = folder_.path() / "outside";
  write_file_bytes(outside / "eslint.config.mjs", kEslintConfig);
  const Json args = {{"root", outside.string()}, {"paths", {"a.js"}}};
  // No workspace at all, then one elsewhere.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(expect_error(*host_, "pre_keep_lint", args),
              "path denied (not under workspace roots): " + outside.string());
    // Round 0 asks with no workspace open, and this call prepares round 1, which asks again with a
    // workspace open elsewhere. The error must be the same both times.
    open_workspace(project_);
  }
  EXPECT_FALSE(fakes_->last_args("eslint"));
}

// A repository's own node_modules/.bin/eslint is a program the repository names: the model's
// lint never runs it unasked, in Plan mode or any other, and says so; the user's own ESLint
// still lints. The user's own act (pre_keep_lint in the open workspace) runs it.
TEST_F(AlignmentE2E, TheModelsLintNeverRunsTheRepositorysOwnLinter) {
  project_ = folder_.path() / "repo";
  GitFixture repo(project_);
  // From here on the fixture's own work tree path is used, so that the opened workspace, the
  // turn's root and the expected paths all name the same folder.
  project_ = repo.work();
  repo.commit_file("eslint.config.mjs", std::string(kEslintConfig), "lint config");
  repo.write("fresh.js", "let unused;\n");
  // This second set of fakes is not on the host's PATH and can be reached only through the
  // repository. Its empty report also tells the two linters apart: one finding for fresh.js means
  // that the real ESLint ran.
  FakePrograms own(project_ / "node_modules" / ".bin");
  own.add({.name = "eslint", .out = "[]"});
  const std::string own_path = (project_ / "node_modules" / ".bin" / "eslint").string();
  open_workspace(project_);

  for (const std::string& mode : {std::string("plan"), std::string("execute")}) {
    turn({{"call-" + mode, "zelk_lint_changes", Json{{"paths", {"fresh.js"}}}}}, mode);
    const Json result = Json::parse(tool_result_of(provider_, "call-" + mode));
    EXPECT_EQ(result["ran"], Json::array({"eslint"})) << mode << result;
    EXPECT_EQ(result["findings"].size(), 1u) << mode;
    // eslint appears in both lists: under "ran" for the user's program, and here for the
    // repository's copy, whose full path is given so that the user can see what was held back.
    EXPECT_EQ(result["skipped"][1],
              Json({{"tool", "eslint"},
                    {"reason", {{"reason", "not_approved"}, {"path", own_path}}}}))
        << mode << result;
    EXPECT_FALSE(own.last_args("eslint")) << mode;
  }

  // The same open folder and the same file, but asked for directly and not by the model: now the
  // repository's program is started.
  const Json kept =
      expect_ok(*host_, "pre_keep_lint", {{"root", project_.string()}, {"paths", {"fresh.js"}}});
  EXPECT_EQ(kept["ran"], Json::array({"eslint"}));
  EXPECT_TRUE(own.last_args("eslint"));
}

// The call names no paths, so the files come from git: the two untracked ones, not the committed
// configuration. "-rf.js" starts with a dash and must reach ESLint as a file name, not as options;
// it has nothing to report, which leaves the single finding for fresh.js.
TEST_F(AlignmentE2E, TheLintToolLintsWhatGitReportsChanged) {
  project_ = folder_.path() / "repo";
  GitFixture repo(project_);
  project_ = repo.work();
  repo.commit_file("eslint.config.mjs", std::string(kEslintConfig), "lint config");
  repo.write("fresh.js", "let unused;\n");
  repo.write("-rf.js", "export const ok = 1;\n");
  open_workspace(project_);

  const Json reply = turn({{"call-1", "zelk_lint_changes", Json::object()}});
  const Json result = Json::parse(tool_result_of(provider_, "call-1"));
  EXPECT_EQ(result["ran"], Json::array({"eslint"}));
  ASSERT_EQ(result["findings"].size(), 1u) << result;
  EXPECT_EQ(result["findings"][0]["path"], "fresh.js");
  // The tool gives the same list under both names, while pre_keep_lint answers with "skips" only.
  EXPECT_EQ(result["skipped"], result["skips"]);
  EXPECT_EQ(result["skipped"].size(), 2u);
  EXPECT_TRUE(call_succeeded(reply));
}

// git quotes these names in its status lines; the linter gets each file by its real name,
// and a renamed file by its new one.
TEST_F(AlignmentE2E, TheLintToolHandsTheLinterTheRealNames) {
  // The fake stands in for ESLint because the test needs the exact arguments the linter was given,
  // which last_args records.
  fakes_->add({.name = "eslint", .out = "[]"});
  project_ = folder_.path() / "repo";
  GitFixture repo(project_);
  project_ = repo.work();
  repo.commit_file("eslint.config.mjs", std::string(kEslintConfig), "lint config");
  // Committed first because git mv works only on tracked files. The move then shows up as a
  // rename, and only the new name may reach the linter.
  repo.commit_file("old name.ts", "export const moved = 1;\n", "to be moved");
  zelk::testing::git_in(project_, {"mv", "old name.ts", "new \u00fc.ts"});
  std::vector<std::string> expected = {"new \u00fc.ts"};
  // "a -> b.ts" contains the arrow that git puts between the two names of a rename: cutting there
  // would hand over "b.ts", which does not exist. The other names hold a space, a non-ASCII
  // letter, a quote, a tab and a backslash.
  for (const std::string name :
       {"my file.ts", "a -> b.ts", "\u00fc.ts", "q\"uote.ts", "tab\there.ts", "back\\slash.ts"}) {
    repo.write(name, "export const x = 1;\n");
    expected.push_back(name);
  }
  open_workspace(project_);

  const Json reply = turn({{"call-1", "zelk_lint_changes", Json::object()}});
  EXPECT_EQ(Json::parse(tool_result_of(provider_, "call-1"))["ran"], Json::array({"eslint"}));
  auto args = fakes_->last_args("eslint");
  ASSERT_TRUE(args);
  ASSERT_GE(args->size(), 3u);
  // The first three arguments are not file names, and the size check above keeps begin() + 3
  // within the list. With the renamed file and the six written ones, ten arguments are expected in
  // all.
  std::vector<std::string> linted(args->begin() + 3, args->end());
  // Both lists are sorted because the test makes no demand on the order in which the files are
  // passed.
  std::sort(linted.begin(), linted.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(linted, expected);
  for (const auto& name : linted) EXPECT_TRUE(fs::exists(project_ / name)) << name;
  EXPECT_TRUE(call_succeeded(reply));
}

// The fake gives the same JSON to every gh call. The request never mentions 7, so the number in
// the last command must have been read from an earlier answer.
TEST_F(AlignmentE2E, ThePullRequestToolPostsThroughGh) {
  fakes_->add({.name = "gh", .out = R"({"number":7,"url":"https://github.test/o/r/pull/7"})"});
  open_workspace(project_);
  const Json reply =
      turn({{"call-1", "zelk_pr_comment", Json{{"body", "\n  Ready for review.  \n"}}}}, "execute");
  EXPECT_EQ(
      Json::parse(tool_result_of(provider_, "call-1")),
      Json({{"ok", true}, {"message", "commented on PR #7 (https://github.test/o/r/pull/7)"}}));
  // The body shows up as three entries: the text without its outer spaces and line breaks, an
  // empty line, and the signature.
  EXPECT_EQ(fakes_->last_args("gh"),
            (std::vector<std::string>{"pr", "comment", "7", "--body", "Ready for review.", "",
                                      "— posted by zelk (`zelk_pr_comment`)"}));
  EXPECT_TRUE(call_succeeded(reply));
}

// No fake gh is added, and the machine's own PATH is still searched, so this holds only where gh
// is not installed. The answer is compared as text, key order included.
TEST_F(AlignmentE2E, WithoutGhTheCommentFails) {
  open_workspace(project_);
  const Json reply = turn({{"call-1", "zelk_pr_comment", Json{{"body", "x"}}}}, "execute");
  EXPECT_EQ(tool_result_of(provider_, "call-1"),
            R"({"error":"gh not installed · winget install GitHub.cli","ok":false})");
  EXPECT_FALSE(call_succeeded(reply));
}

// The repository tools start git, a linter or gh only in a folder inside the workspace roots:
// without a workspace a root the model names, the host's own folder when it names none, and
// the conversation's own root are refused, and nothing runs. With a workspace open elsewhere
// the conversation's root outside it is still refused, and a root the model names outside it
// is never the one linted.
TEST_F(AlignmentE2E, TheRepositoryToolsRefuseARootOutsideTheWorkspaces) {
  // Both fakes would record a run, so the last_args checks below can tell a refusal from a program
  // that was started and then ignored.
  fakes_->add({.name = "eslint", .out = "[]"});
  fakes_->add({.name = "gh", .out = R"({"number":7,"url":"https://github.test/o/r/pull/7"})"});
  const fs::path outside = folder_.path() / "outside";
  write_file_bytes(outside / "eslint.config.mjs", kEslintConfig);
  const std::string denied = "error: path denied (not under workspace roots): ";
  // Hands one call straight to the tool handler, without a model turn. If the output is not a
  // string, the failure is recorded and an empty text returned, so the comparisons that follow
  // fail without throwing.
  const auto batch = [&](const std::string& tool, const Json& args) {
    const Json calls = {{{"tool_name", tool}, {"arguments", args}}};
    const Json ran = expect_ok(*host_, "agent_tool_handle_batch",
                               {{"conversation_id", "c"}, {"mode", "execute"}, {"calls", calls}});
    const Json output = ran["executed"][0]["result"]["output"];
    EXPECT_TRUE(output.is_string()) << ran;
    return output.is_string() ? output.get<std::string>() : std::string();
  };
  const Json lint_outside = {{"root", outside.string()}, {"paths", {"a.js"}}};
  EXPECT_EQ(batch("zelk_lint_changes", lint_outside), denied + outside.string());
  // With no root in the arguments the host falls back to its own working folder, which is the same
  // as the test's.
  EXPECT_EQ(batch("zelk_lint_changes", Json::object()), denied + fs::current_path().string());
  EXPECT_EQ(batch("zelk_pr_comment", {{"root", outside.string()}, {"body", "x"}}),
            denied + outside.string());

  const fs::path workspace = project_;
  for (int round = 0; round < 2; ++round) {
    // turn() sends project_ as the conversation's root, so it points outside for the call and is
    // put back before the workspace is opened. Round 0 runs with no workspace, round 1 with one
    // elsewhere.
    project_ = outside;
    const std::string id = "call-" + std::to_string(round);
    turn({{id, "zelk_pr_comment", Json{{"body", "x"}}}}, "execute");
    EXPECT_EQ(tool_result_of(provider_, id), denied + outside.string()) << round;
    project_ = workspace;
    open_workspace(project_);
  }
  EXPECT_FALSE(fakes_->last_args("gh"));

  // The same call was refused above. The loop has since opened a workspace, so the tool now
  // answers with a normal result, but with nothing linted for the outside root.
  const Json linted = Json::parse(batch("zelk_lint_changes", lint_outside));
  EXPECT_EQ(linted["ran"], Json::array()) << linted;
  EXPECT_FALSE(fakes_->last_args("eslint"));
}

// The four clients' files under the test's home and configuration folders.
class MigrationE2E : public AlignmentE2E {
 protected:
  void SetUp() override {
    // Runs first because the files below need project_ and folder_. The host is already running
    // when they are written, so a scan has to read them at the time of the request.
    AlignmentE2E::SetUp();
    // Both variables must be set, since a path cannot be built from a null pointer.
    home_ = std::getenv("HOME");
    config_ = std::getenv("XDG_CONFIG_HOME");
    other_ = folder_.path() / "other";
    fs::create_directories(other_);
    const std::string project_uri = "file://" + project_.string();
    write_file_bytes(config_ / "Cursor/User/settings.json",
                     R"({"workbench.colorTheme":"Default Dark Modern"})");
    write_file_bytes(config_ / "Cursor/User/keybindings.json",
                     R"([{"key":"ctrl+b","command":"workbench.action.toggleSidebarVisibility"}])");
    write_file_bytes(
        config_ / "Cursor/User/globalStorage/storage.json",
        R"({"windowsState":{"lastActiveWindow":{"folder":")" + project_uri + R"("}}})");
    // The token's value is there to be searched for: the report may show the variable's name but
    // never this text.
    write_file_bytes(
        home_ / ".cursor/mcp.json",
        R"({"mcpServers":{"github":{"command":"npx","args":["-y","@gh/mcp"],"env":{"GITHUB_TOKEN":"ghp_secret_value"}}}})");
    // As the editor writes them: comments and trailing commas.
    write_file_bytes(config_ / "Code/User/settings.json",
                     "// settings\n{\"workbench.colorTheme\": \"Quiet Light\", /* picked */}");
    write_file_bytes(
        config_ / "Code/User/keybindings.json",
        "// Place your key bindings in this file\n"
        "[{\"key\": \"ctrl+alt+t\", \"command\": \"workbench.action.terminal.new\",},]");
    // This folder does not exist. It must still be offered, marked as not found, and be skipped
    // when applied.
    write_file_bytes(config_ / "Code/User/globalStorage/storage.json",
                     R"({"backupWorkspaces":{"folders":[{"folderUri":"file:///nowhere/gone"}]}})");
    write_file_bytes(home_ / ".claude.json",
                     R"({"projects":{")" + other_.string() +
                         R"(":{}},"mcpServers":{"web":{"url":"https://mcp.test/sse"}}})");
    write_file_bytes(home_ / ".claude/CLAUDE.md", "Keep answers short.\n");
    // The last table header is never closed. The docs server before it must still be found, and
    // the broken entry must yield no candidate.
    write_file_bytes(
        home_ / ".codex/config.toml",
        "[mcp_servers.docs]\ncommand = \"docs-mcp\"\nargs = [\"--stdio\"]\n"
        "[mcp_servers.docs.env]\nAPI_KEY = \"sk-secret-value\"\n[mcp_servers.broken\n");
    write_file_bytes(home_ / ".codex/session_index.jsonl",
                     "{\"cwd\":\"" + project_.string() + "\"}\n");
    write_file_bytes(project_ / ".cursor/rules/style.mdc",
                     "---\ndescription: House style\nglobs: *.ts, src/**\n---\nUse tabs.\n");
    // The front matter has no closing line, so no description can be taken from it; the rule is
    // still listed.
    write_file_bytes(project_ / ".cursor/rules/open.mdc", "---\nglobs: x\nno closing line\n");
  }

  std::vector<std::string> ids_of(const Json& report) {
    std::vector<std::string> out;
    for (const auto& c : report["candidates"]) out.push_back(c["id"]);
    return out;
  }

  // Returns a copy, which the caller may change. For an unknown id it records a failure and
  // returns null, so the caller's comparison fails too.
  Json candidate(const Json& report, const std::string& id) {
    for (const auto& c : report["candidates"]) {
      if (c["id"] == id) return c;
    }
    ADD_FAILURE() << "no candidate " << id;
    return Json();
  }

  fs::path home_;
  fs::path config_;
  fs::path other_;
};

TEST_F(MigrationE2E, ScanThenApplyCarriesTheChosenSetupOver) {
  const std::string p = project_.string();
  // The 7 among the roots is not a path and must be passed over without failing the scan.
  const Json report = expect_ok(*host_, "client_migration_scan", {{"workspaceRoots", {p, 7}}});
  EXPECT_EQ(report["installed"], Json::array({"cursor", "vscode", "claude_code", "codex"}));
  // An id is client, kind and key. The order is checked as well: clients as in "installed", then
  // project, rule, mcp, setting and keybinding, then by title.
  EXPECT_EQ(ids_of(report), (std::vector<std::string>{
                                "cursor|project|" + p,
                                // "House style" before "open.mdc": titles fold their capitals.
                                "cursor|rule|" + p + "/.cursor/rules/style.mdc",
                                "cursor|rule|" + p + "/.cursor/rules/open.mdc",
                                "cursor|mcp|github",
                                "cursor|setting|workbench.colorTheme",
                                "cursor|keybinding|toggle-sidebar",
                                "vscode|project|/nowhere/gone",
                                "vscode|setting|workbench.colorTheme",
                                "vscode|keybinding|new-terminal",
                                "claude_code|project|" + other_.string(),
                                "claude_code|rule|" + (home_ / ".claude/CLAUDE.md").string(),
                                "claude_code|mcp|web",
                                "codex|project|" + p,
                                "codex|mcp|docs",
                            }));
  // The whole report is searched as text, so a secret would be found in any field, not just in the
  // subtitles.
  const std::string text = report.dump();
  EXPECT_EQ(text.find("ghp_secret_value"), std::string::npos);
  EXPECT_EQ(text.find("sk-secret-value"), std::string::npos);
  EXPECT_EQ(candidate(report, "cursor|mcp|github")["subtitle"],
            "npx -y @gh/mcp · env: GITHUB_TOKEN");
  EXPECT_EQ(candidate(report, "cursor|rule|" + p + "/.cursor/rules/style.mdc")["subtitle"],
            "project · style.mdc · *.ts, src/**");
  EXPECT_EQ(candidate(report, "cursor|rule|" + p + "/.cursor/rules/style.mdc")["title"],
            "House style");
  EXPECT_EQ(candidate(report, "cursor|keybinding|toggle-sidebar")["title"],
            "Ctrl+B → toggle-sidebar");
  EXPECT_EQ(candidate(report, "vscode|setting|workbench.colorTheme")["title"],
            "Appearance: light (from theme “Quiet Light”)");
  EXPECT_EQ(candidate(report, "vscode|keybinding|new-terminal")["title"],
            "Ctrl+Alt+T → new-terminal");
  EXPECT_EQ(candidate(report, "vscode|project|/nowhere/gone")["subtitle"],
            "/nowhere/gone · folder not found");
  EXPECT_EQ(candidate(report, "codex|mcp|docs")["subtitle"], "docs-mcp --stdio · env: API_KEY");
  std::vector<std::string> notes;
  for (const auto& n : report["not_applicable"])
    notes.push_back(n["client"].get<std::string>() + ":" + n["what"].get<std::string>());
  EXPECT_EQ(notes, (std::vector<std::string>{"cursor:Composer chat history",
                                             "cursor:Account and API keys"}));
  // Nothing has been applied yet, so nothing counts as new, although no id was seen before.
  // Compare the last scan in this test.
  EXPECT_EQ(report["new_ids"], Json::array());

  // The user's own MCP server stays beside the imported ones.
  const fs::path mcp_file = home_ / ".config/zelk/mcp.json";
  // Written after the scan: the apply has to merge into the file as it is on disk by then.
  write_file_bytes(mcp_file,
                   R"({"mcpServers":{"mine":{"command":"mine-mcp","env":{"K":"kept"}}}})");
  Json chosen = Json::array();
  // The order matters below: outcomes come back in it, so index 6 is the missing folder, and
  // chosen[0] is the server applied a second time.
  for (const std::string& id : std::vector<std::string>{
           "cursor|mcp|github", "codex|mcp|docs", "claude_code|mcp|web",
           "cursor|rule|" + p + "/.cursor/rules/style.mdc",
           "claude_code|rule|" + (home_ / ".claude/CLAUDE.md").string(),
           "claude_code|project|" + other_.string(), "vscode|project|/nowhere/gone",
           "cursor|setting|workbench.colorTheme", "cursor|keybinding|toggle-sidebar"}) {
    Json c = candidate(report, id);
    c["selected"] = true;  // front ends may add their own keys
    chosen.push_back(c);
  }
  const Json applied = expect_ok(*host_, "client_migration_apply", {{"candidates", chosen}});
  // Nine were sent and one was skipped; a skip counts neither as succeeded nor as failed.
  EXPECT_EQ(applied["succeeded"], 8);
  EXPECT_EQ(applied["failed"], 0);
  ASSERT_EQ(applied["outcomes"].size(), 9u);
  EXPECT_EQ(applied["outcomes"][6]["outcome"],
            Json::parse(R"({"kind":"skipped","reason":"Folder no longer exists"})"));
  EXPECT_EQ(
      applied["settings"],
      Json::parse(R"([{"key":"theme","value":{"kind":"string","value":"catppuccin-mocha"}}])"));
  EXPECT_EQ(applied["keybindings"],
            Json::parse(R"([{"action":"toggle-sidebar","shortcut":"Ctrl+B"}])"));
  ASSERT_EQ(applied["opened"].size(), 1u);
  EXPECT_EQ(applied["opened"][0]["path"], other_.string());

  // The file name is built from client and rule, here cursor and style. The globs are carried
  // over, while the description is replaced by one that names the source.
  EXPECT_EQ(read_file_bytes(project_ / ".zelk/rules/imported-cursor-style.md"),
            "---\ndescription: Imported from Cursor (style.mdc)\nglobs: *.ts, src/**\nalwaysApply: "
            "false\n---\n"
            "<!-- imported by zelk from " +
                p +
                "/.cursor/rules/style.mdc · edit freely; re-import "
                "overwrites this file only -->\n\nUse tabs.\n");
  EXPECT_TRUE(fs::exists(config_ / "zelk/rules/imported-claude_code-claude.md"));
  const Json mcp = Json::parse(read_file_bytes(mcp_file));
  EXPECT_EQ(mcp["mcpServers"]["mine"]["env"]["K"], "kept");
  // The variable's name comes over with an empty value and the server is switched off, so the
  // token is not copied into this file.
  EXPECT_EQ(
      mcp["mcpServers"]["github"],
      Json::parse(
          R"({"args":["-y","@gh/mcp"],"command":"npx","enabled":false,"env":{"GITHUB_TOKEN":""}})"));
  EXPECT_EQ(
      mcp["mcpServers"]["web"],
      Json::parse(R"({"enabled":false,"env":{},"type":"http","url":"https://mcp.test/sse"})"));
  EXPECT_EQ(mcp["mcpServers"]["docs"]["env"], Json::parse(R"({"API_KEY":""})"));

  bool listed = false;
  for (const auto& w : expect_ok(*host_, "workspace_list")) {
    // The type is checked first, so a workspace without a project path is passed over and not
    // compared.
    if (w.value("project_path", Json()).is_string() && w["project_path"] == other_.string())
      listed = true;
  }
  EXPECT_TRUE(listed) << expect_ok(*host_, "workspace_list");

  const Json seen = Json::parse(read_file_bytes(config_ / "zelk/migration-seen.json"));
  std::vector<std::string> seen_ids = seen;
  EXPECT_TRUE(std::is_sorted(seen_ids.begin(), seen_ids.end()));
  // All nine ids that were sent are remembered, including the skipped one.
  EXPECT_EQ(seen_ids.size(), 9u);

  // Applying the same server again leaves the file alone.
  const std::string before = read_file_bytes(mcp_file);
  const Json again = expect_ok(*host_, "client_migration_apply", {{"candidates", {chosen[0]}}});
  EXPECT_EQ(again["outcomes"][0]["outcome"],
            Json::parse(R"({"kind":"skipped","reason":"Already configured"})"));
  EXPECT_EQ(read_file_bytes(mcp_file), before);

  // Now only what was never sent is new.
  const Json later = expect_ok(*host_, "client_migration_scan");
  std::vector<std::string> expected_new;
  for (const auto& id : ids_of(later)) {
    if (std::find(seen_ids.begin(), seen_ids.end(), id) == seen_ids.end())
      expected_new.push_back(id);
  }
  EXPECT_EQ(later["new_ids"], Json(expected_new));
  // The first scan listed 14 candidates and 9 were sent, which leaves 5: Cursor's project and
  // open.mdc, two from VS Code, and the Codex project.
  EXPECT_EQ(later["new_ids"].size(), 5u) << later["new_ids"];
}

TEST_F(MigrationE2E, BadCandidatesApplyNothing) {
  const Json report = expect_ok(*host_, "client_migration_scan");
  Json broken = report["candidates"][0];
  broken.erase("recommended");
  // No list, a text in place of a list, and a good candidate beside one that lacks a key. The last
  // case shows that one malformed entry voids the whole list. The request itself still succeeds,
  // with zero counts.
  for (const Json& args : {Json::object(), Json{{"candidates", "all"}},
                           Json{{"candidates", {report["candidates"][3], broken}}}}) {
    EXPECT_EQ(expect_ok(*host_, "client_migration_apply", args),
              Json::parse(R"({"failed":0,"outcomes":[],"succeeded":0})"));
  }
  EXPECT_FALSE(fs::exists(home_ / ".config/zelk/mcp.json"));
  // Without this file no id counts as seen, so a rejected request does not affect what later scans
  // call new.
  EXPECT_FALSE(fs::exists(config_ / "zelk/migration-seen.json"));
}

}  // namespace
}  // namespace zelk::testing

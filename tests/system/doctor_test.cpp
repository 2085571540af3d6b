/*
 * Builds the setup doctor report from made-up surroundings and compares the JSON it returns. The
 * fixture points PATH at an empty folder and clears the provider keys; a test then adds shell
 * scripts as tools and passes the rest through DoctorInputs as plain values or callbacks. The
 * builder answers with a report or an error, so each test checks that first and only then looks
 * further. PATH and the key variables belong to the whole process and are not put back, so each
 * test relies on SetUp.
 */
#include "system/doctor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support/temp_folder.h"
#include "text/rfc3339.h"

namespace zelk::system {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A PATH of fake command-line tools written for the test, and no provider key variables.
class DoctorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = tmp_.path() / "bin";
    std::filesystem::create_directory(bin_);
    ::setenv("PATH", bin_.c_str(), 1);
    for (const char* name :
         {"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "DEEPSEEK_API_KEY", "GROQ_API_KEY"}) {
      ::unsetenv(name);
    }
  }

  // The stream is a temporary that closes at the end of its statement, so the script is complete
  // on disk before it becomes executable. Bodies should use shell builtins or absolute paths,
  // since PATH holds nothing but these fakes.
  void tool(const std::string& name, const std::string& body) {
    auto file = bin_ / name;
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    ::chmod(file.c_str(), 0755);
  }

  // Returns a reference into the report, which must outlive it. An id that is not there marks the
  // test as failed without stopping it and yields a null value; that value is static so the
  // reference stays valid after the return.
  static const json& row(const json& report, std::string_view id) {
    for (const auto& r : report["checks"]) {
      if (r["id"] == id) return r;
    }
    static const json none;
    ADD_FAILURE() << "no row " << id;
    return none;
  }

  testing::TempFolder tmp_;
  std::filesystem::path bin_;
};

TEST_F(DoctorTest, BareMachine) {
  DoctorInputs inputs;
  auto report = build_setup_doctor_report(inputs);
  ASSERT_TRUE(report.has_value()) << report.error();

  std::vector<std::string> ids;
  for (const auto& r : (*report)["checks"]) ids.push_back(r["id"]);
  EXPECT_EQ(
      ids, (std::vector<std::string>{"app_version", "host_shell", "workspace", "git", "gh",
                                     "claude", "codex", "morvek", "grok", "llm_key", "agent_runner",
                                     "terminal", "permissions", "desktop_cu"}));

  // Comparing a whole row also proves which keys are absent: this one has readonly but no
  // optional, and the workspace row below has neither.
  EXPECT_EQ(row(*report, "app_version"), (json{{"id", "app_version"},
                                               {"ok", true},
                                               {"label", "Application"},
                                               {"detail", "zelk-host 5.4.16"},
                                               {"readonly", true}}));
  EXPECT_EQ(row(*report, "workspace"),
            (json{{"id", "workspace"},
                  {"ok", false},
                  {"label", "Workspace / project"},
                  {"detail", "No workspace — open a project folder first"}}));
  EXPECT_EQ(row(*report, "git"), (json{{"id", "git"},
                                       {"ok", false},
                                       {"label", "Git CLI"},
                                       {"detail", "git not found — required for core workflows"},
                                       {"optional", false}}));
  EXPECT_EQ(row(*report, "gh"), (json{{"id", "gh"},
                                      {"ok", false},
                                      {"label", "GitHub CLI (optional)"},
                                      {"detail", "gh not found — optional feature limited"},
                                      {"optional", true}}));
  EXPECT_EQ(row(*report, "llm_key")["detail"],
            "No env key — set OPENAI_API_KEY etc. or credential_put in Settings");
  EXPECT_EQ(row(*report, "agent_runner"),
            (json{{"id", "agent_runner"},
                  {"ok", false},
                  {"label", "Isolated agent-runner"},
                  {"detail", "zelk-agent-runner not found — tools fall back in-process"},
                  {"optional", true}}));
  EXPECT_EQ(row(*report, "terminal")["detail"],
            "0 live terminal surface(s); ConPTY/host PTY available");
  EXPECT_EQ(row(*report, "permissions")["detail"],
            "Default: Workspace path fence + Confirm tools. Full access ≠ Desktop Computer Use.");
  EXPECT_EQ(row(*report, "desktop_cu"), (json{{"id", "desktop_cu"},
                                              {"ok", true},
                                              {"label", "Desktop Computer Use"},
                                              {"detail",
                                               "Disabled (default). Independent of Full access. "
                                               "See docs/windows-desktop-computer-use.md"},
                                              {"readonly", true},
                                              {"optional", true}}));

  // The gh and agent_runner rows are not ok either, but they are marked optional and do not count.
  // Workspace and git account for two of the three.
  EXPECT_EQ((*report)["failed"], 3);
  EXPECT_EQ((*report)["ready"], false);
  EXPECT_EQ((*report)["first_run_tasks"],
            (json{"Open a project folder as workspace",
                  "Install Git for Windows and ensure `git` is on PATH",
                  "Review Agent Chat permissions (Workspace · Confirm tools)",
                  "Configure an AI provider key (env or Settings credentials)",
                  "Open Terminal and verify the shell starts",
                  "Run a read-only first task: ask Agent (Plan mode) to summarize the repo"}));
  EXPECT_EQ((*report)["recommended_first_prompt"],
            "Using Plan mode, summarize this repository's structure and how to run tests. Do not "
            "modify files.");
  std::string generated = (*report)["generated_at"];
  EXPECT_TRUE(text::parse_rfc3339(generated).has_value()) << generated;
  // RFC 3339 also allows Z for UTC, so parsing alone would not fix the form; this requires the
  // numeric offset.
  EXPECT_TRUE(generated.ends_with("+00:00")) << generated;
}

TEST_F(DoctorTest, ReadyMachineWithProbedTools) {
  // The script's printf turns the escapes into a carriage return and line feeds. Only the first
  // line is used, with the blanks and the carriage return around it trimmed.
  tool("git", "printf '  git version 2.39.5  \\r\\nsecond line\\n'");
  tool("gh", "printf 'gh '; i=0; while [ $i -lt 100 ]; do printf 'é'; i=$((i+1)); done; echo");
  tool("claude", "echo 'claude 1.0' >&2");    // version on standard error only
  tool("codex", "echo 'codex 0.1'; exit 1");  // fails: counts as missing
  // exec lets sleep take over the shell's process, so ending that one process ends the sleep too
  // and no child is left behind.
  tool("morvek", "exec /bin/sleep 1000");     // hangs: the probe gives up
  tool("grok", "[ \"$1\" = --version ] && echo \"grok saw $1\"");
  ::setenv("ANTHROPIC_API_KEY", "sk-test", 1);

  DoctorInputs inputs;
  inputs.workspace_project_paths =
      std::vector<std::optional<std::string>>{std::nullopt, "/work/app"};
  inputs.live_terminals = 2;
  inputs.agent_runner_status = [] {
    return json{{"available", true}, {"binary", "/opt/zelk-agent-runner"}};
  };
  // Two layers: the optional says whether the probe had an answer, the expected whether that
  // answer is a value or an error.
  inputs.desktop_cu_probe = [] {
    return std::optional<std::expected<json, std::string>>(json{{"enabled", true}});
  };
  // Without a short limit morvek would hold the test up; the other scripts have to finish within
  // it as well.
  inputs.probe_timeout = 500ms;
  auto report = build_setup_doctor_report(inputs);
  ASSERT_TRUE(report.has_value()) << report.error();

  EXPECT_EQ(row(*report, "workspace")["ok"], true);
  EXPECT_EQ(row(*report, "workspace")["detail"],
            "2 workspace(s); project roots registered for path fence");
  EXPECT_EQ(row(*report, "git")["detail"], "git version 2.39.5");
  std::string gh_detail = "gh ";
  // The 3 characters of "gh " plus 77 of the 100 printed make 80, which is 157 bytes; a limit of
  // 80 bytes would have kept only 38 of them.
  for (int i = 0; i < 77; ++i) gh_detail += "é";
  EXPECT_EQ(row(*report, "gh")["detail"], gh_detail);  // 80 characters, not bytes
  // The exit status was 0 but standard output was empty, so the tool counts as found and a general
  // text takes the place of a version.
  EXPECT_EQ(row(*report, "claude")["detail"], "claude found on PATH");
  EXPECT_EQ(row(*report, "codex")["ok"], false);
  EXPECT_EQ(row(*report, "morvek")["ok"], false);
  EXPECT_EQ(row(*report, "morvek")["detail"], "morvek not found — optional feature limited");
  EXPECT_EQ(row(*report, "grok")["detail"], "grok saw --version");
  EXPECT_EQ(row(*report, "llm_key")["ok"], true);
  EXPECT_EQ(row(*report, "llm_key")["detail"],
            "Provider env key present (or use credential_put / Settings)");
  EXPECT_EQ(row(*report, "agent_runner")["detail"], "out-of-process: /opt/zelk-agent-runner");
  EXPECT_EQ(row(*report, "terminal")["detail"],
            "2 live terminal surface(s); ConPTY/host PTY available");
  EXPECT_EQ(row(*report, "desktop_cu")["detail"],
            "Flag ON but helper not available — act still blocked (fail-closed)");

  // codex and morvek are not ok, yet nothing counts as failed and the machine is ready: missing
  // optional tools do not hold it back.
  EXPECT_EQ((*report)["failed"], 0);
  EXPECT_EQ((*report)["ready"], true);
  EXPECT_EQ((*report)["first_run_tasks"].size(), 5u);
}

// Answers that are only partly usable fall back to the text for nothing found, and the report is
// still made. An error from the workspace listing reads as no workspace, a project of blanks as no
// path, the string "yes" as not available, and a runner status that is no object as no runner. A
// runner that is available without naming a binary shows "ok" in place of the path.
TEST_F(DoctorTest, PartialAnswersOfTheRestOfTheHost) {
  struct Case {
    const char* name;
    std::expected<std::vector<std::optional<std::string>>, std::string> workspaces;
    json runner;
    // Null leaves the variable unset and an empty string sets it to nothing; both must count as no
    // key.
    const char* key_value;
    std::string workspace_detail;
    std::string runner_detail;
    bool key_ok;
  } cases[] = {
      {"listing failed", std::unexpected(std::string("poisoned lock: another task failed inside")),
       json{{"available", true}}, "", "No workspace — open a project folder first",
       "out-of-process: ok", false},
      {"blank project", std::vector<std::optional<std::string>>{std::string("  ")},
       json{{"available", "yes"}}, "k", "1 workspace(s) but no project path — pick a folder",
       "zelk-agent-runner not found — tools fall back in-process", true},
      {"runner not an object", std::vector<std::optional<std::string>>{std::nullopt, std::nullopt},
       json("x"), nullptr, "2 workspace(s) but no project path — pick a folder",
       "zelk-agent-runner not found — tools fall back in-process", false},
  };
  for (const auto& c : cases) {
    // The environment outlasts a loop pass, so both branches act: the third case has to remove the
    // value set by the second.
    if (c.key_value) {
      ::setenv("GROQ_API_KEY", c.key_value, 1);
    } else {
      ::unsetenv("GROQ_API_KEY");
    }
    DoctorInputs inputs;
    inputs.workspace_project_paths = c.workspaces;
    inputs.agent_runner_status = [&] { return c.runner; };
    inputs.desktop_cu_probe = [] { return std::optional<std::expected<json, std::string>>(); };
    auto report = build_setup_doctor_report(inputs);
    ASSERT_TRUE(report.has_value()) << c.name;
    EXPECT_EQ(row(*report, "workspace")["detail"], c.workspace_detail) << c.name;
    EXPECT_EQ(row(*report, "agent_runner")["detail"], c.runner_detail) << c.name;
    EXPECT_EQ(row(*report, "llm_key")["ok"], c.key_ok) << c.name;
    EXPECT_EQ(
        row(*report, "desktop_cu")["detail"],
        "Disabled (default). Independent of Full access. See docs/windows-desktop-computer-use.md")
        << c.name;
  }
}

// A runner that the status reports as available is then asked through agent_runner_check, and only
// a good answer makes the row ok; the check's error goes into the detail in parentheses. With
// nothing found there is nothing to ask.
TEST_F(DoctorTest, AFoundRunnerMustAnswerAsOne) {
  struct Case {
    const char* name;
    json status;
    std::expected<void, std::string> answer;
    bool ok;
    std::string detail;
    int checks;
  } cases[] = {
      {"answers",
       json{{"available", true}, {"binary", "/opt/r"}},
       {},
       true,
       "out-of-process: /opt/r",
       1},
      {"silent", json{{"available", true}, {"binary", "/bin/true"}},
       std::unexpected(std::string("no answer")), false,
       "/bin/true does not answer as zelk-agent-runner (no answer)", 1},
      {"none found", json{{"available", false}, {"binary", nullptr}},
       std::unexpected(std::string("unused")), false,
       "zelk-agent-runner not found — tools fall back in-process", 0},
  };
  for (const auto& c : cases) {
    int checks = 0;
    DoctorInputs inputs;
    inputs.probe_timeout = 700ms;
    inputs.agent_runner_status = [&] { return c.status; };
    inputs.agent_runner_check = [&](const std::string& binary, std::chrono::milliseconds timeout) {
      ++checks;
      EXPECT_EQ(binary, c.status["binary"]) << c.name;
      EXPECT_EQ(timeout, 700ms) << c.name;
      return c.answer;
    };
    auto report = build_setup_doctor_report(inputs);
    ASSERT_TRUE(report.has_value()) << c.name;
    EXPECT_EQ(checks, c.checks) << c.name;
    EXPECT_EQ(row(*report, "agent_runner"), (json{{"id", "agent_runner"},
                                                  {"ok", c.ok},
                                                  {"label", "Isolated agent-runner"},
                                                  {"detail", c.detail},
                                                  {"optional", true}}))
        << c.name;
  }
}

// Unlike a failed workspace listing, which only changes its row, an error from this probe takes
// the place of the whole report, with its text passed on as it is.
TEST_F(DoctorTest, DesktopProbeErrorFailsTheReport) {
  DoctorInputs inputs;
  inputs.desktop_cu_probe = [] {
    return std::optional<std::expected<json, std::string>>(
        std::unexpected(std::string("desktop probe broke")));
  };
  auto report = build_setup_doctor_report(inputs);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error(), "desktop probe broke");
}

}  // namespace
}  // namespace zelk::system

/*
 * Builds the environment report as a JSON list of check rows, then derives the verdict from that
 * same list. Helpers turn the caller's inputs, the process environment and `--version` runs of
 * command-line tools into rows of one shape. Once the last row is in, a single pass counts the
 * failures and looks up the git result, which decides readiness and the suggested first tasks.
 * Probes run one after another on the calling thread, so their waits add up.
 */
#include "system/doctor.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/process_runner.h"
#include "text/rfc3339.h"
#include "text/utf8.h"
#include "version.h"

namespace zelk::system {
namespace {

using nlohmann::json;

constexpr std::size_t kVersionDetailChars = 80;
// A version banner is one short line; the limits only guard against a runaway program.
constexpr std::uint64_t kProbeOutputLimit = 64 * 1024;

// These four keys are in every row. The closing count in build_setup_doctor_report reads "id" and
// "ok" without checking that they exist, so a row made another way must carry them too.
json check_row(std::string_view id, bool ok, std::string_view label, std::string detail) {
  return json{{"id", id}, {"ok", ok}, {"label", label}, {"detail", std::move(detail)}};
}

// Fails alike for an absent list and an empty one. The row has no "optional" mark, so a failure
// here keeps the report from being ready.
json workspace_row(const DoctorInputs& inputs) {
  const auto& paths = inputs.workspace_project_paths;
  if (!paths || paths->empty()) {
    return check_row("workspace", false, "Workspace / project",
                     "No workspace — open a project folder first");
  }
  bool any_project = false;
  for (const auto& path : *paths) {
    // An entry without a path, or with only whitespace, still counts as a workspace but not as a
    // project. With entries none, "  " and "/src/app" the row passes and says "3 workspace(s)";
    // without the last it fails and says "2 workspace(s)".
    if (path && !text::trim_whitespace(*path).empty()) any_project = true;
  }
  std::string n = std::to_string(paths->size());
  return check_row("workspace", any_project, "Workspace / project",
                   any_project ? n + " workspace(s); project roots registered for path fence"
                               : n + " workspace(s) but no project path — pick a folder");
}

// The first line of a version banner, trimmed and cut to 80 characters.
std::string version_line(const std::string& out) {
  std::string_view line = out;
  // With no newline the whole output is the line; "tool 1.2\r\nmore" becomes "tool 1.2".
  if (auto nl = line.find('\n'); nl != std::string_view::npos) line = line.substr(0, nl);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(text::take_chars(text::trim_whitespace(line), kVersionDetailChars));
}

// The tool name serves as the program to run and as the row's id. A tool passes only when the run
// yields a result with exit code 0, and a silent success gets a stock detail instead of a banner.
json probe_cli_tool(const std::string& tool, std::string_view label, bool required,
                    std::chrono::milliseconds timeout) {
  platform::ProcessRequest request;
  request.program = tool;
  request.args = {"--version"};
  request.timeout = timeout;
  request.stdout_limit = kProbeOutputLimit;
  request.stderr_limit = kProbeOutputLimit;
  auto run = platform::run_process(request);

  json row;
  if (run && run->exit_code == 0) {
    std::string detail = version_line(run->stdout);
    row = check_row(tool, true, label, detail.empty() ? tool + " found on PATH" : detail);
  } else {
    row = check_row(tool, false, label,
                    tool + (required ? " not found — required for core workflows"
                                     : " not found — optional feature limited"));
  }
  // Set on required tools as well, as false; the failure count skips only rows where it is true.
  row["optional"] = !required;
  return row;
}

bool provider_key_present() {
  for (const char* name :
       {"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "DEEPSEEK_API_KEY", "GROQ_API_KEY"}) {
    const char* value = std::getenv(name);
    // A variable set to the empty string counts as absent. Only presence is returned, so no key
    // value reaches the report.
    if (value && *value) return true;
  }
  return false;
}

json agent_runner_row(const DoctorInputs& inputs) {
  json status = inputs.agent_runner_status ? inputs.agent_runner_status() : json::object();
  // The type is tested before the read because get<bool>() throws on a value that is not a
  // boolean; a missing callback or an odd status thus simply means not available.
  bool ok = status.is_object() && status.contains("available") &&
            status["available"].is_boolean() && status["available"].get<bool>();
  std::string detail = "zelk-agent-runner not found — tools fall back in-process";
  if (ok) {
    // A status that is available but names no binary as a string passes with the detail
    // "out-of-process: ok", and the check below is skipped since there is no path to give it.
    const json* binary = status.contains("binary") ? &status["binary"] : nullptr;
    const bool named = binary && binary->is_string();
    detail = "out-of-process: " + (named ? binary->get<std::string>() : "ok");
    // A file that is there is not yet a runner: it must answer as one.
    if (named && inputs.agent_runner_check) {
      const auto path = binary->get<std::string>();
      if (auto checked = inputs.agent_runner_check(path, inputs.probe_timeout); !checked) {
        ok = false;
        detail = path + " does not answer as zelk-agent-runner (" + checked.error() + ")";
      }
    }
  }
  json row = check_row("agent_runner", ok, "Isolated agent-runner", std::move(detail));
  row["optional"] = true;
  return row;
}

// Rows that only inform: "ok" is fixed to true, so they can never add to the failure count.
json readonly_row(std::string_view id, std::string_view label, std::string detail) {
  json row = check_row(id, true, label, std::move(detail));
  row["readonly"] = true;
  return row;
}

}  // namespace

std::expected<json, std::string> build_setup_doctor_report(const DoctorInputs& inputs) {
  json checks = json::array();
  checks.push_back(
      readonly_row("app_version", "Application", std::string("zelk-host ") + kVersion));
  checks.push_back(readonly_row("host_shell", "Shell", "Electron + zelk-host (stdio JSON-RPC)"));
  checks.push_back(workspace_row(inputs));

  struct Tool {
    const char* name;
    const char* label;
    bool required;
  };
  // The "git" entry is looked up again by its id after the probes, so renaming it also means
  // changing that lookup.
  constexpr Tool kTools[] = {
      {"git", "Git CLI", true},
      {"gh", "GitHub CLI (optional)", false},
      {"claude", "Claude Code CLI", false},
      {"codex", "Codex CLI", false},
      {"morvek", "Morvek CLI", false},
      {"grok", "Grok CLI", false},
  };
  for (const auto& tool : kTools) {
    checks.push_back(probe_cli_tool(tool.name, tool.label, tool.required, inputs.probe_timeout));
  }

  bool key = provider_key_present();
  checks.push_back(
      check_row("llm_key", key, "LLM API key",
                key ? "Provider env key present (or use credential_put / Settings)"
                    : "No env key — set OPENAI_API_KEY etc. or credential_put in Settings"));
  checks.push_back(agent_runner_row(inputs));
  checks.push_back(readonly_row("terminal", "Terminal subsystem",
                                std::to_string(inputs.live_terminals) +
                                    " live terminal surface(s); ConPTY/host PTY available"));
  checks.push_back(readonly_row(
      "permissions", "Permission boundary",
      "Default: Workspace path fence + Confirm tools. Full access ≠ Desktop Computer Use."));

  json desktop = json::object();
  if (inputs.desktop_cu_probe) {
    // The probe has three outcomes: no answer leaves the empty object, which reads as disabled; an
    // error abandons the whole report; a value replaces the object.
    auto answer = inputs.desktop_cu_probe();
    if (answer && !*answer) return std::unexpected(answer->error());
    if (answer) desktop = std::move(**answer);
  }
  // Only a JSON boolean true enables it; a string "true" or a missing key does not.
  bool enabled = desktop.is_object() && desktop.contains("enabled") && desktop["enabled"] == true;
  json desktop_row =
      readonly_row("desktop_cu", "Desktop Computer Use",
                   enabled ? "Flag ON but helper not available — act still blocked (fail-closed)"
                           : "Disabled (default). Independent of Full access. See "
                             "docs/windows-desktop-computer-use.md");
  desktop_row["optional"] = true;
  checks.push_back(std::move(desktop_row));

  int failed = 0;
  bool git_ok = false;
  for (const auto& row : checks) {
    bool optional = row.contains("optional") && row["optional"] == true;
    // The contains() test must come first, since reading a missing key of a const JSON object is
    // undefined. Only the workspace, git and key rows can count here: with git working but no
    // project and no key, failed is 2 and ready is false.
    if (!optional && row["ok"] == false) ++failed;
    if (row["id"] == "git" && row["ok"] == true) git_ok = true;
  }

  json tasks = json::array({
      "Open a project folder as workspace",
      "Review Agent Chat permissions (Workspace · Confirm tools)",
      "Configure an AI provider key (env or Settings credentials)",
      "Open Terminal and verify the shell starts",
      "Run a read-only first task: ask Agent (Plan mode) to summarize the repo",
  });
  // Lands second, right after opening a folder, making six tasks instead of five.
  if (!git_ok)
    tasks.insert(tasks.begin() + 1, "Install Git for Windows and ensure `git` is on PATH");

  return json{
      {"checks", std::move(checks)},
      {"failed", failed},
      {"first_run_tasks", std::move(tasks)},
      {"generated_at", text::format_rfc3339(text::now_utc(), text::FractionDigits::Auto,
                                            text::UtcSuffix::PlusZero)},
      {"ready", failed == 0},
      {"recommended_first_prompt",
       "Using Plan mode, summarize this repository's structure and how to run tests. Do not modify "
       "files."},
  };
}

}  // namespace zelk::system

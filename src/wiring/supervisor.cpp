/*
 * Builds the supervisor dock's JSON reports from fixed text and from state read anew on each call.
 * The status report combines the pipeline's running flag, the workspace list and the process
 * environment, while the agent list is constant. The context analysis collects short lines about
 * the active workspace, the user's input and the panel summaries, then joins them into one text. A
 * workspace list that cannot be read makes a report poorer but never fails it.
 */
#include "wiring/supervisor.h"

#include <array>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/workspace_ops.h"
#include "json/args.h"
#include "text/utf8.h"

namespace zelk::wiring {
namespace {

// One usable variable is enough, so the order does not change the answer.
constexpr std::array<const char*, 6> kProviderKeyVariables = {
    "OPENAI_API_KEY", "ANTHROPIC_API_KEY", "DEEPSEEK_API_KEY",
    "GROQ_API_KEY",   "SPACEXAI_API_KEY",  "XAI_API_KEY"};

// Both limits count characters, not bytes, and leave out the ellipsis that preview adds.
constexpr std::size_t kInputPreviewChars = 160;
constexpr std::size_t kSummaryPreviewChars = 120;

// Only the process environment counts; keys in the credential store do not.
bool provider_key_in_environment() {
  for (const char* name : kProviderKeyVariables) {
    const char* value = std::getenv(name);
    // The UTF-8 check comes before the trim, so only valid text reaches it. A variable that holds
    // nothing but whitespace counts as unset.
    if (value && text::is_valid_utf8(value) && !text::trim_whitespace(value).empty()) return true;
  }
  return false;
}

// The ellipsis is added only when something was cut, so a result can be one character over the
// limit: with a limit of 160, 200 characters give 160 plus the mark, and exactly 160 come back
// unchanged.
std::string preview(std::string_view text, std::size_t max_chars) {
  std::string out(text::take_chars(text, max_chars));
  if (text::count_chars(text) > max_chars) out += "\u2026";
  return out;
}

// The first of the two keys that holds a string; an empty string counts as absent.
std::optional<std::string> summary_arg(const nlohmann::json& args, json::Keys keys) {
  auto value = json::arg_string_any(args, keys);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// Adds the name and, if set, the project of the first active workspace, or else one line on how
// many are open. When the list cannot be read it adds nothing.
void add_workspace_lines(core::CoreService& core, std::vector<std::string>& lines) {
  auto workspaces = core::list_workspaces(core);
  if (!workspaces) return;
  for (const auto& w : *workspaces) {
    if (!w.active) continue;
    lines.push_back("Workspace: " + w.name);
    if (w.project_path) lines.push_back("Project: " + *w.project_path);
    return;
  }
  // Reached only when no workspace is active: an empty list gives "No active workspace", three
  // inactive ones give "3 workspace(s) open".
  lines.push_back(workspaces->empty() ? std::string("No active workspace")
                                      : std::to_string(workspaces->size()) + " workspace(s) open");
}

}  // namespace

nlohmann::json supervisor_status(core::CoreService& core, AutonomyPipeline& pipeline) {
  const bool running = pipeline.running();
  auto workspaces = core::list_workspaces(core);
  bool context_ready = false;
  // A failed listing leaves context_ready false, so the rest of the report still goes out.
  if (workspaces) {
    for (const auto& w : *workspaces) context_ready = context_ready || w.active;
  }
  const bool keys = provider_key_in_environment();
  // The JSON library makes an object of a braced list only if every element is a pair that starts
  // with a string. The three plain strings under "limits" therefore become an array. The 3 in
  // agents_active is a constant that matches the entries of list_supervisor_agents, so the two
  // have to change together.
  return {{"agent_chat_keys_detected", keys},
          {"agents_active", 3},
          {"context_ready", context_ready},
          {"limits",
           {"No multi-process mesh workers on Windows host preview",
            "supervisor_query_llm / dispatch bridge to Agent Chat conversations",
            "Autonomy is local status/observe (+ start/stop); not full multi-agent tick"}},
          {"llm_configured", keys},
          {"message", keys ? "Supervisor dock bridges to Agent Chat (planner/builder/reviewer "
                             "roles). Same API keys \u2014 no second model."
                           : "Supervisor dock ready. Configure Agent Chat provider keys (env or "
                             "Settings) to stream replies here."},
          {"mode", "agent_chat_bridge"},
          {"pipeline_running", running}};
}

nlohmann::json list_supervisor_agents() {
  nlohmann::json agents = nlohmann::json::array();
  for (const auto& [id, name, role] : std::array<std::array<const char*, 3>, 3>{{
           {"planner", "Planner", "planning"},
           {"builder", "Builder", "building"},
           {"reviewer", "Reviewer", "review"},
       }}) {
    // The role is wrapped in std::string because two C strings cannot be joined with +.
    agents.push_back(
        {{"id", id},
         {"name", name},
         {"role", std::string(role) + " \u2014 use Agent Chat for LLM; this label is a supervisor "
                                      "role tag"},
         {"status", "ready"}});
  }
  return agents;
}

// The lines keep a fixed order: workspace, user text, terminal, browser, remote, closing note. The
// note is always added, so the summary is never empty.
nlohmann::json analyze_supervisor_context(core::CoreService& core, const nlohmann::json& args) {
  const std::string input = json::arg_string_any(args, {"input"}).value_or("");
  std::vector<std::string> lines;
  add_workspace_lines(core, lines);
  if (input.empty()) {
    lines.push_back("No user input");
  } else {
    // The count is that of the whole input, while the quoted text is cut: 200 characters are
    // reported as 200 but only 160 are shown.
    lines.push_back("User text: " + std::to_string(text::count_chars(input)) + " chars \u2014 " +
                    preview(input, kInputPreviewChars));
  }
  // An absent summary adds no line at all, not even its label.
  auto add_summary = [&](const char* label, std::optional<std::string> summary) {
    if (summary) lines.push_back(label + preview(*summary, kSummaryPreviewChars));
  };
  add_summary("Terminal: ", summary_arg(args, {"terminal_summary", "terminalSummary"}));
  add_summary("Browser: ", summary_arg(args, {"browser_summary", "browserSummary"}));
  add_summary("Remote: ", summary_arg(args, {"remote_summary", "remoteSummary"}));
  lines.push_back(
      "Host preview: shallow context only (no deep file index). Prefer Agent Chat for full "
      "workspace reasoning.");
  std::string summary;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The separator goes before every line but the first, so none is left at either end.
    if (i) summary += " \u00b7 ";
    summary += lines[i];
  }
  return {{"depth", "shallow_host"},
          {"input_len", text::count_chars(input)},
          {"summary", std::move(summary)}};
}

}  // namespace zelk::wiring

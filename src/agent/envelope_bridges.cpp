/*
 * Carries out tool calls whose output is a request to be run rather than a finished result. Each
 * forward function checks that the tool belongs to its family, unwraps the JSON envelope from the
 * output, runs the named operation and returns its result as text. Output that fails either check
 * is returned unchanged, so ordinary results pass through. A call that cannot be carried out gives
 * text beginning with "error: ", which takes the place of the envelope.
 */
#include "agent/envelope_bridges.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "agent_state/workspace_roots.h"
#include "core/workspace_ops.h"
#include "desktop_cu/dispatcher.h"
#include "json/args.h"
#include "json/text_parser.h"
#include "text/utf8.h"
#include "tools/envelopes.h"
#include "tools/names.h"
#include "wiring/agent_browser_tools.h"
#include "wiring/autonomy.h"
#include "wiring/browser_dispatcher.h"

namespace zelk::agent {
namespace {

// Each marker is used twice: compared with the one tools::envelope_marker gives for the tool, and
// looked up as a key in the output. It must therefore match the tools side exactly, or the
// envelope is handed back without being run.
constexpr std::string_view kBrowserMarker = "__zelk_browser_call";
constexpr std::string_view kDesktopMarker = "__zelk_desktop_cu_call";
constexpr std::string_view kSupervisorMarker = "__zelk_supervisor_call";

struct Envelope {
  std::string tool;
  // Any JSON type may end up here, because unwrap moves the value over without checking it; an
  // empty object is used when the envelope has no args.
  nlohmann::json args;
};

// The envelope when the whole trimmed output is a JSON object whose marker is true.
std::optional<Envelope> unwrap(const std::string& output, std::string_view marker,
                               std::string_view default_tool) {
  const std::string_view trimmed = text::trim_whitespace(output);
  // A plain text search first, so that output without the marker is not parsed as JSON at all.
  if (trimmed.find(marker) == std::string_view::npos) return std::nullopt;
  auto parsed = zelk::json::parse_text(trimmed);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  nlohmann::json value = std::move(*parsed);
  auto flag = value.find(marker);
  // The marker must be a key of the outermost object and hold the boolean true. A value of 1 or
  // "true", or a marker that merely appears inside some string, leaves the output as ordinary
  // text.
  if (flag == value.end() || !flag->is_boolean() || !flag->get<bool>()) return std::nullopt;
  Envelope envelope{std::string(default_tool), nlohmann::json::object()};
  // A missing tool name, or one that is not a string, keeps the family's default.
  if (auto tool = value.find("tool"); tool != value.end() && tool->is_string()) {
    envelope.tool = tool->get<std::string>();
  }
  if (auto args = value.find("args"); args != value.end()) envelope.args = std::move(*args);
  return envelope;
}

std::string compact(const nlohmann::json& value) {
  // By default dump throws on invalid UTF-8; the replace handler substitutes the bad bytes, so a
  // result can still be returned.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Whether the invocation's tool is one whose envelope carries `marker`.
bool of_family(std::string_view tool_name, std::string_view marker) {
  // The name of the tool that ran decides, not what it printed. A tool of another family whose
  // output happens to contain a complete envelope, such as a file's contents, does not set off a
  // call. An unknown name belongs to no family.
  auto tool = tools::parse_tool_name(tool_name);
  return tool && tools::envelope_marker(*tool) == marker;
}

enum class SupervisorOp { Status, Run, CommandCenterRun };

// Each operation has a short and a zelk_ spelling, matched exactly. Adding an operation means a
// new case in forward_supervisor_call as well.
std::optional<SupervisorOp> supervisor_op(std::string_view name) {
  if (name == "supervisor_status" || name == "zelk_supervisor_status") return SupervisorOp::Status;
  if (name == "supervisor_run" || name == "zelk_supervisor_run") return SupervisorOp::Run;
  if (name == "command_center_run" || name == "zelk_command_center_run") {
    return SupervisorOp::CommandCenterRun;
  }
  return std::nullopt;
}

// The goal of a run: the first of `keys` that is present decides; a value that is not a
// string (or no key at all) gives the fallback.
std::string run_goal(const nlohmann::json& args, std::initializer_list<std::string_view> keys,
                     std::string_view fallback) {
  for (std::string_view key : keys) {
    const nlohmann::json* value = json::member(args, key);
    if (!value) continue;
    // The search stops at the first key present, so {"goal": 5, "prompt": "x"} gives the fallback
    // and not "x".
    return value->is_string() ? value->get<std::string>() : std::string(fallback);
  }
  return std::string(fallback);
}

std::string supervisor_run(const nlohmann::json& args) {
  auto status = wiring::start_autonomy_pipeline_from_agent(
      run_goal(args, {"goal", "input", "prompt"}, "Assist current workspace"));
  if (!status) return "error: " + status.error();
  return compact(*status);
}

// Starts the same pipeline as supervisor_run, but does not read "prompt", has its own fallback
// goal, and nests the status under "autonomy" instead of answering it bare.
std::string command_center_run(const nlohmann::json& args) {
  auto status = wiring::start_autonomy_pipeline_from_agent(
      run_goal(args, {"goal", "input"}, "Command center: coordinate local agents"));
  if (!status) return "error: " + status.error();
  return compact({{"ok", true},
                  {"mode", "command_center_local"},
                  {"autonomy", std::move(*status)},
                  {"note",
                   "Command center on Win maps to local autonomy start + mesh loop (no "
                   "multi-host federation)."}});
}

std::string supervisor_status(core::CoreService& core) {
  auto workspaces = core::list_workspaces(core);
  // A failed workspace listing is reported as context_ready false, the same as having no active
  // workspace; "ok" stays true in both cases.
  const bool ready = workspaces && agent_state::any_workspace_active(*workspaces);
  return compact({{"ok", true},
                  {"mode", "agent_chat_bridge"},
                  {"context_ready", ready},
                  {"note",
                   "Supervisor status via agent tool \u2014 LLM is Agent Chat bridge; mesh "
                   "workers deferred."}});
}

}  // namespace

std::string forward_browser_call(std::string_view tool_name, const std::string& output,
                                 const runtime::CancellationToken* cancel) {
  if (!of_family(tool_name, kBrowserMarker)) return output;
  auto envelope = unwrap(output, kBrowserMarker, "zelk_browser_navigate");
  if (!envelope) return output;
  // The tool name comes from the envelope, not from tool_name, which served for the family check.
  // The cancel token is handed on so that the run can receive it.
  auto ran = wiring::run_agent_browser_tool(wiring::agent_browser_service(), envelope->tool,
                                            envelope->args, cancel);
  if (!ran) return "error: " + ran.error();
  return std::move(*ran);
}

std::string forward_desktop_cu_call(core::CoreService& core, std::string_view tool_name,
                                    const std::string& output) {
  if (!of_family(tool_name, kDesktopMarker)) return output;
  auto envelope = unwrap(output, kDesktopMarker, "zelk_ui_status");
  if (!envelope) return output;
  auto method = desktop_cu::desktop_method_of_tool(envelope->tool);
  // A tool with no method and a method outside the desktop set get the same answer, and the
  // handler is not called for either.
  if (!method || !desktop_cu::is_desktop_cu_method(*method)) {
    return "error: unknown desktop cu tool `" + envelope->tool + "` (expected zelk_ui_*)";
  }
  auto outcome = desktop_cu::handle_desktop_cu_request(core, *method, envelope->args);
  // The outcome has two layers: empty when the handler did not take the method, then an error or a
  // JSON value. Both must be tested in this order before the double dereference below.
  if (!outcome) return "error: desktop_cu handler ignored `" + *method + "`";
  if (!*outcome) return "error: " + outcome->error();
  return compact(**outcome);
}

std::string forward_supervisor_call(core::CoreService& core, std::string_view tool_name,
                                    const std::string& output) {
  if (!of_family(tool_name, kSupervisorMarker)) return output;
  // An envelope that names no tool falls back to the status query, which reads the workspaces and
  // starts no run.
  auto envelope = unwrap(output, kSupervisorMarker, "zelk_supervisor_status");
  if (!envelope) return output;
  auto op = supervisor_op(envelope->tool);
  if (!op) return "error: unknown supervisor tool `" + envelope->tool + "`";
  switch (*op) {
    case SupervisorOp::Status:
      return supervisor_status(core);
    case SupervisorOp::Run:
      return supervisor_run(envelope->args);
    case SupervisorOp::CommandCenterRun:
      return command_center_run(envelope->args);
  }
  // Reached only if the value matches none of the cases above; it also gives the function a return
  // on every path.
  return output;
}

}  // namespace zelk::agent

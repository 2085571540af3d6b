/*
 * Takes the text a tool call produced and either gives it back untouched or, when it is an
 * envelope made for that call, runs the named tool and returns its reply. The envelope is
 * recognized first, then the arguments, root, default terminal surface and stop token are settled
 * once, and a chain of name tests hands them to the matching handler. The first match wins, so the
 * order of the tests counts. A separate step turns a reply into the text and success flag the
 * model gets.
 */
#include "host_tools/dispatcher.h"

#include <nlohmann/json.hpp>

#include "agent_state/state.h"
#include "agent_state/workspace_roots.h"
#include "core/service.h"
#include "host_tools/app_launch.h"
#include "host_tools/automation_tools.h"
#include "host_tools/browser_tools.h"
#include "host_tools/canvas_tools.h"
#include "host_tools/cli_session_tools.h"
#include "host_tools/context_tools.h"
#include "host_tools/device_tools.h"
#include "host_tools/docs_search.h"
#include "host_tools/mesh_tools.h"
#include "host_tools/plan_tools.h"
#include "host_tools/sidecars.h"
#include "host_tools/skills.h"
#include "host_tools/terminal_tools.h"
#include "host_tools/workflow_tool.h"
#include "json/args.h"
#include "json/text_parser.h"
#include "mcp/operations.h"
#include "services/path_policy.h"
#include "text/ascii.h"

namespace zelk::host_tools {
namespace {

using nlohmann::json;

// Serves twice: as text to search for before any parsing, and as the key that must hold true in
// the parsed object.
constexpr std::string_view kMarker = "__zelk_host_tool_call";

// The root the model named, kept only when it lies under the current workspace roots. The
// runner writes the invocation's own root into the envelope, so an envelope root equal to it
// names nothing and the model's choice in args counts.
std::optional<std::string> checked_root(core::CoreService& core, const json& envelope,
                                        const json& args, const std::optional<std::string>& own) {
  std::optional<std::string> named;
  if (auto it = envelope.find("workspace_root");
      it != envelope.end() && it->is_string() && (!own || *it != *own)) {
    named = it->get<std::string>();
  } else {
    named = zelk::json::arg_string_any(args, {"workspace_root", "workspaceRoot", "root"});
  }
  return root_within_workspaces(core, named, own);
}

}  // namespace

std::optional<std::string> root_within_workspaces(core::CoreService& core,
                                                  const std::optional<std::string>& named,
                                                  const std::optional<std::string>& own) {
  // A root equal to the invocation's own skips the path check, as the answer is `own` either way.
  if (!named || (own && *named == *own)) return own;
  // A refused root gives no error: the call goes on in `own`, which may be none. An accepted one
  // is returned as it was named, not in the resolved form.
  auto allowed =
      core.services().path_policy().resolve_allowed_path(*named, services::PathCheckMode::Strict);
  return allowed ? named : own;
}

HostToolOutcome host_tool_outcome(const HostToolReply& reply) {
  // An error "x" becomes "error: x" and counts as failed. A plain reply counts as failed only if
  // it starts with "error:", so a JSON text with `ok` false is a success here.
  if (!reply) return {"error: " + reply.error(), false};
  return {*reply, !reply->starts_with("error:")};
}

HostToolReply dispatch_host_tool_call(std::string_view invoked_tool, const std::string& output,
                                      HostToolContext& ctx) {
  const auto trimmed = text::ascii_trim(output);
  // The whole output must be one envelope; a marker inside other text is only text.
  if (trimmed.find(kMarker) == std::string_view::npos) return output;
  const auto parsed = zelk::json::parse_text(trimmed);
  if (!parsed || !parsed->is_object()) return output;
  const auto& envelope = *parsed;
  // The marker must be the boolean true; 1 or "true" leaves the output as it is.
  if (auto it = envelope.find(kMarker); it == envelope.end() || *it != true) return output;

  std::string name;
  // A missing `tool`, or one that is not a string, leaves the name empty. The mismatch test below
  // lets an empty name pass on to the chain.
  if (auto it = envelope.find("tool"); it != envelope.end() && it->is_string()) {
    name = it->get<std::string>();
  }
  // An envelope naming another tool than the invocation's own was not made for this call.
  if (!name.empty() && name != invoked_tool) return output;

  const auto args_it = envelope.find("args");
  // Missing arguments become an empty object, but a value of another type is passed on as it
  // stands, so a handler must check the type itself, as serial_argument does.
  const json args = args_it == envelope.end() ? json::object() : *args_it;
  const auto root = checked_root(ctx.core, envelope, args, ctx.workspace_root);
  // Copies the value and releases the lock at the end of this statement, so it is not held while a
  // tool runs.
  const auto default_surface = *ctx.state.default_terminal_surface.lock();
  // Points into `ctx`, so it is good only while `ctx` lives and its token is not reset.
  const runtime::CancellationToken* cancel = ctx.cancel ? &*ctx.cancel : nullptr;

  // A name without the "zelk_" prefix is taken only if it is the key itself; any other name that
  // maps to a key goes on to the tests below.
  if (auto key = terminal_tool_key(name); key && (name.starts_with("zelk_") || name == *key)) {
    return handle_terminal_tool(
        *key, TerminalToolCall{ctx.core, args, default_surface, root, ctx.exec_timeout, cancel});
  }
  if (name == "zelk_context_get" || name == "context_get") {
    return context_get(ctx.core, args, root, cancel);
  }
  if (name == "zelk_inspect") return build_context_snapshot(ctx.core, ctx.state, args, cancel);
  if (is_plan_sync_tool(name)) {
    // Checked before the handler, which takes the conversation id by value of the optional and
    // cannot do without one.
    if (!ctx.conversation_id) {
      return json{{"ok", false}, {"error", "missing_conversation"}}.dump();
    }
    return handle_plan_sync_tool(*ctx.conversation_id, name, args, ctx.core, ctx.state, root);
  }
  if (is_cli_session_tool(name)) return handle_cli_session_tool(name, args, root);
  if (name == "zelk_canvas_list" || name == "zelk_canvas_read" || name == "zelk_canvas_upsert") {
    return handle_canvas_tool(name, args);
  }
  if (name == "zelk_device_list" || name == "zelk_device_open" ||
      name == "zelk_device_screenshot") {
    return handle_device_tool(name, args, cancel);
  }
  if (name == "zelk_docs_query") return search_docs(args);
  if (auto mcp_tool = mcp::mcp_host_tool(name)) {
    // With neither a named root nor one of the invocation's own, these tools work in the active
    // workspace; the other handlers get the empty root as it is.
    const auto mcp_root = root ? root : agent_state::active_workspace_root(ctx.core);
    return mcp::run_mcp_host_tool(*mcp_tool, name, args, mcp_root, ctx.state.mcp_approvals,
                                  ctx.cancel);
  }
  if (name == "zelk_automation_list") return list_automations(root);
  if (name == "zelk_automation_runs") return list_automation_runs();
  if (name == "zelk_inbox_audit") return audit_automation_inbox();
  if (name == "zelk_task_timeline") return task_timeline(ctx.task_registry, ctx.conversation_id);
  if (name == "zelk_goal_verify") return verify_goal(ctx.core, ctx.state, ctx.conversation_id);
  if (name == "zelk_invoke_skill") return invoke_skill(args, root);
  if (name == "zelk_sidecar_prepare") return prepare_sidecar(args);
  if (name == "zelk_app_open") return open_application(args);
  if (is_browser_host_tool(name)) return run_browser_host_tool(name, args);
  if (is_mesh_request_tool(name) || is_mesh_peer_tool(name)) {
    return run_mesh_tool(ctx.core, ctx.state, name, args);
  }
  if (name == "zelk_run_workflow") return run_workflow(ctx.state, args, root);
  // Returned as a plain value, yet its "error:" start makes host_tool_outcome mark the call as
  // failed.
  return "error: unknown host tool envelope `" + name + "`";
}

}  // namespace zelk::host_tools

/*
 * Connects the turn engine's envelope hooks to the services that carry them out. Each adapter
 * takes the tool name, text or arguments from the call, adds the core, state or cancel handle its
 * service needs, and returns reply text or an error. The two install functions only store these
 * adapters in the hooks; the work happens when the engine later calls one.
 */
#include "host/envelope_handlers.h"

#include <nlohmann/json.hpp>

#include "agent/envelope_bridges.h"
#include "agent_state/workspace_roots.h"
#include "host/exec_timeout.h"
#include "host_tools/dispatcher.h"
#include "host_tools/subagent_spawn.h"
#include "json/text_parser.h"
#include "mcp/operations.h"
#include "semantic/tool_bridge.h"

namespace zelk::host {
namespace {

std::expected<std::string, std::string> run_host_tool(
    const turn::EnvelopeCall& call, std::optional<std::chrono::milliseconds> exec_override,
    tasks::TaskRegistry* task_registry) {
  // The time limit is worked out anew for each call from the runner's current options, while the
  // override stays the one read at installation.
  host_tools::HostToolContext context{
      *call.turn.core,
      *call.turn.state,
      call.invocation.conversation_id,
      call.invocation.workspace_root,
      terminal_exec_timeout(call.turn.state->tool_runner->options().exec_timeout, exec_override),
      call.cancel,
      task_registry};
  return host_tools::dispatch_host_tool_call(call.invocation.tool_name, std::string(call.text),
                                             context);
}

// The bridges answer their failures inside the reply text ("error: ...").
std::expected<std::string, std::string> browser_bridge(const turn::EnvelopeCall& call) {
  // The bridge takes a plain pointer, null when the call has no cancel handle. It points into the
  // call itself, so it is good only while the call lives.
  return agent::forward_browser_call(call.invocation.tool_name, std::string(call.text),
                                     call.cancel ? &*call.cancel : nullptr);
}
std::expected<std::string, std::string> desktop_bridge(const turn::EnvelopeCall& call) {
  return agent::forward_desktop_cu_call(*call.turn.core, call.invocation.tool_name,
                                        std::string(call.text));
}
std::expected<std::string, std::string> supervisor_bridge(const turn::EnvelopeCall& call) {
  return agent::forward_supervisor_call(*call.turn.core, call.invocation.tool_name,
                                        std::string(call.text));
}

std::expected<std::string, std::string> subagent_turn(const turn::EnvelopeCall& call) {
  return host_tools::spawn_subagent(
      call.turn, {call.text, call.invocation.conversation_id, call.invocation.workspace_root});
}

// A tool call on a configured MCP server. The root chooses which folder's configuration (and
// so which commands) the host runs: a root the model named counts only inside the current
// workspace roots, else the invocation's own.
std::expected<std::string, std::string> mcp_tool_call(const turn::EnvelopeCall& call) {
  auto request = mcp::read_mcp_call_request(call.args);
  if (!request) return std::unexpected(request.error());
  // The fallback root is the invocation's own unless the envelope carries a string
  // "workspace_root", which then replaces it. A value of another type is ignored.
  std::optional<std::string> own = call.invocation.workspace_root;
  if (auto it = call.envelope.find("workspace_root");
      it != call.envelope.end() && it->is_string()) {
    own = it->get<std::string>();
  }
  request->workspace_root =
      host_tools::root_within_workspaces(*call.turn.core, request->workspace_root, own);
  // Reached when neither the requested root nor the fallback gave one: the active workspace
  // decides then, and it may leave the root unset too.
  if (!request->workspace_root) {
    request->workspace_root = agent_state::active_workspace_root(*call.turn.core);
  }
  auto called = mcp::call_mcp_server_tool(*request, call.turn.state->mcp_approvals, call.cancel);
  // A failed call stays an error here, unlike the bridges' failures, which arrive as reply text.
  if (!called) return std::unexpected(called.error());
  return json::dump_compact(*called);
}

}  // namespace

void install_envelope_handlers(turn::TurnHooks& hooks, tasks::TaskRegistry* task_registry) {
  // Read once here, so a later change of the environment does not reach the installed handler.
  const auto exec_override = terminal_exec_timeout_override();
  // The registry is captured as a plain pointer: unless null, it must outlive the hooks.
  hooks.envelopes.host_tool = [exec_override, task_registry](const turn::EnvelopeCall& call) {
    return run_host_tool(call, exec_override, task_registry);
  };
  hooks.envelopes.browser = browser_bridge;
  hooks.envelopes.desktop = desktop_bridge;
  hooks.envelopes.supervisor = supervisor_bridge;
  hooks.envelopes.subagent = subagent_turn;
  hooks.envelopes.mcp = mcp_tool_call;
}

void install_semantic_handler(turn::TurnHooks& hooks,
                              std::shared_ptr<semantic::SemanticRuntime> runtime) {
  // The handler holds its own share of the runtime, which therefore lives at least as long as the
  // hook. It must not be null, since each call dereferences it.
  hooks.envelopes.semantic = [runtime](const turn::EnvelopeCall& call) {
    return semantic::handle_semantic_tool_call(*call.turn.core, *runtime, call.text);
  };
}

}  // namespace zelk::host

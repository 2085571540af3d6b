// agent_mcp_list, agent_mcp_call and agent_mcp_approve: the configured MCP servers, one tool
// call on one, and the user's approval of a server a workspace names.
#include <nlohmann/json.hpp>

#include "agent/handlers.h"
#include "agent_state/workspace_roots.h"
#include "json/args.h"
#include "json/text_parser.h"
#include "mcp/operations.h"
#include "tools/builtin_args.h"
#include "tools/runner.h"

namespace zelk::agent {

protocol::Answer mcp_list(const nlohmann::json& args, AgentContext& ctx) {
  auto request = mcp::read_mcp_list_request(args);
  if (!request.workspace_root)
    request.workspace_root = agent_state::active_workspace_root(*ctx.core);
  return mcp::list_mcp_servers(request, ctx.state->mcp_approvals, ctx.state->host_stop);
}

protocol::Answer mcp_call(const nlohmann::json& args, AgentContext& ctx) {
  auto request = mcp::read_mcp_call_request(args);
  if (!request) return std::unexpected(protocol::Error(request.error()));
  if (!request->workspace_root) {
    request->workspace_root = agent_state::active_workspace_root(*ctx.core);
  }
  auto called = mcp::call_mcp_server_tool(*request, ctx.state->mcp_approvals, ctx.state->host_stop);
  if (!called) return std::unexpected(protocol::Error(called.error()));
  // A server's result is as long as the server makes it; past the tool-output cap the answer
  // carries its compact text cut there, with the marker, in place of the value.
  const auto cap = ctx.state->tool_runner->options().max_output_bytes;
  if (std::string text = zelk::json::dump_compact((*called)["result"]); text.size() > cap) {
    (*called)["result"] = tools::cut_tool_output(std::move(text), cap);
  }
  return std::move(*called);
}

// Both named outright: an approval lets a workspace's file start a program, so it never
// falls back to whichever workspace happens to be active.
protocol::Answer mcp_approve(const nlohmann::json& args, AgentContext& ctx) {
  auto root = mcp::mcp_workspace_root_arg(args);
  if (!root) return std::unexpected(protocol::Error::invalid_argument("workspace_root required"));
  auto server = zelk::json::arg_string_any(args, {"server_id", "serverId", "server"});
  if (!server) return std::unexpected(protocol::Error::invalid_argument("server_id required"));
  auto approved = mcp::approve_mcp_server(*root, *server, ctx.state->mcp_approvals);
  if (!approved) return std::unexpected(protocol::Error(approved.error()));
  return std::move(*approved);
}

}  // namespace zelk::agent

// agent_mcp_list and agent_mcp_call: the configured MCP servers and one tool call on one.
#include <nlohmann/json.hpp>

#include "agent/handlers.h"
#include "agent_state/workspace_roots.h"
#include "json/text_parser.h"
#include "mcp/operations.h"
#include "tools/builtin_args.h"
#include "tools/runner.h"

namespace zelk::agent {

protocol::Answer mcp_list(const nlohmann::json& args, AgentContext& ctx) {
  auto request = mcp::read_mcp_list_request(args);
  if (!request.workspace_root)
    request.workspace_root = agent_state::active_workspace_root(*ctx.core);
  return mcp::list_mcp_servers(request, ctx.state->host_stop);
}

protocol::Answer mcp_call(const nlohmann::json& args, AgentContext& ctx) {
  auto request = mcp::read_mcp_call_request(args);
  if (!request) return std::unexpected(protocol::Error(request.error()));
  if (!request->workspace_root) {
    request->workspace_root = agent_state::active_workspace_root(*ctx.core);
  }
  auto called = mcp::call_mcp_server_tool(*request, ctx.state->host_stop);
  if (!called) return std::unexpected(protocol::Error(called.error()));
  // A server's result is as long as the server makes it; past the tool-output cap the answer
  // carries its compact text cut there, with the marker, in place of the value.
  const auto cap = ctx.state->tool_runner->options().max_output_bytes;
  if (std::string text = zelk::json::dump_compact((*called)["result"]); text.size() > cap) {
    (*called)["result"] = tools::cut_tool_output(std::move(text), cap);
  }
  return std::move(*called);
}

}  // namespace zelk::agent

// agent_mcp_list and agent_mcp_call: the configured MCP servers and one tool call on one.
#include <nlohmann/json.hpp>

#include "agent/handlers.h"
#include "agent_state/workspace_roots.h"
#include "mcp/operations.h"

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
  return std::move(*called);
}

}  // namespace zelk::agent

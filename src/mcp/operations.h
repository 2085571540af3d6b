#pragma once
// What the host does with MCP servers: list them (and the tools of a few), call one tool,
// ask for prompts and resources. Each operation reads the configuration afresh, starts the
// servers it needs, sends "initialize" and one request, and ends every process it started.
// A server that a workspace's own file names starts only once `approvals` covers it.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "mcp/approvals.h"
#include "mcp/requests.h"
#include "runtime/cancellation.h"

namespace zelk::mcp {

// The servers of the request's root, each with its "approval", and, when probing, the tools
// of the first few: {"errors", "logs", "servers", "tools"}. Failures of single servers are
// lines of "errors"; a server awaiting approval is not started and lists no tools.
nlohmann::json list_mcp_servers(const McpListRequest& request, McpApprovals& approvals,
                                const std::optional<runtime::CancellationToken>& cancel = {});

// {"logs", "ok", "result", "server_id", "tool_name"}, or the failure text.
std::expected<nlohmann::json, std::string> call_mcp_server_tool(
    const McpCallRequest& request, McpApprovals& approvals,
    const std::optional<runtime::CancellationToken>& cancel = {});

// Approves the server `server_key` (an id or a name) that the workspace's own files name:
// {"approved": true, "server_id", "workspace_root", "command", "args", "env_names", "cwd",
// "source"}. Errors: the server is not found, or comes from the user's own files, which need
// no approval; the approval could not be saved.
std::expected<nlohmann::json, std::string> approve_mcp_server(const std::string& workspace_root,
                                                              std::string_view server_key,
                                                              McpApprovals& approvals);

// The reply of a prompt or resource tool (texts beginning "error: " count as failed), or
// the failure "server required".
std::expected<std::string, std::string> run_mcp_host_tool(
    McpHostTool tool, std::string_view tool_name, const nlohmann::json& args,
    const std::optional<std::string>& workspace_root, McpApprovals& approvals,
    const std::optional<runtime::CancellationToken>& cancel = {});

}  // namespace zelk::mcp

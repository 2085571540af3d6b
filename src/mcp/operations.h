#pragma once
// What the host does with MCP servers: list them (and the tools of a few), call one tool,
// ask for prompts and resources. Each operation reads the configuration afresh, starts the
// servers it needs, sends "initialize" and one request, and ends every process it started.
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "mcp/requests.h"
#include "runtime/cancellation.h"

namespace zelk::mcp {

// The servers of the request's root and, when probing, the tools of the first few:
// {"errors", "logs", "servers", "tools"}. Failures of single servers are lines of "errors".
nlohmann::json list_mcp_servers(const McpListRequest& request,
                                const std::optional<runtime::CancellationToken>& cancel = {});

// {"logs", "ok", "result", "server_id", "tool_name"}, or the failure text.
std::expected<nlohmann::json, std::string> call_mcp_server_tool(
    const McpCallRequest& request, const std::optional<runtime::CancellationToken>& cancel = {});

// The reply of a prompt or resource tool (texts beginning "error: " count as failed), or
// the failure "server required".
std::expected<std::string, std::string> run_mcp_host_tool(
    McpHostTool tool, std::string_view tool_name, const nlohmann::json& args,
    const std::optional<std::string>& workspace_root,
    const std::optional<runtime::CancellationToken>& cancel = {});

}  // namespace zelk::mcp

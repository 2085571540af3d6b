#pragma once
// What each MCP operation is asked, read once from a command's or a tool's argument object.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::mcp {

struct McpListRequest {
  std::optional<std::string> workspace_root;  // none: the caller's default
  std::uint64_t timeout_ms = 8000;
  bool probe = true;
  std::uint64_t max_servers = 4;  // at least 1
};

struct McpCallRequest {
  std::optional<std::string> workspace_root;  // none: the caller's default
  std::string server_key;                     // an id or a name
  std::string tool_name;
  nlohmann::json arguments = nlohmann::json::object();
  std::uint64_t timeout_ms = 30'000;
};

// The prompt and resource tools of agents.
enum class McpHostTool { Prompts, PromptGet, Resources, ResourceRead };

struct McpHostToolRequest {
  McpHostTool tool = McpHostTool::Prompts;
  std::string tool_name;   // as the agent called it
  std::string server_key;  // an id or a name
  std::uint64_t timeout_ms = 8000;
  nlohmann::json args;  // the prompt name, its arguments and the address are read late
};

// The workspace root of an operation's arguments: the first text under "workspace_root"
// or "workspaceRoot".
std::optional<std::string> mcp_workspace_root_arg(const nlohmann::json& args);

McpListRequest read_mcp_list_request(const nlohmann::json& args);
// Fails with "server_id required" or "tool_name required", checked in that order.
std::expected<McpCallRequest, std::string> read_mcp_call_request(const nlohmann::json& args);

std::optional<McpHostTool> mcp_host_tool(std::string_view name);
// Fails with "server required".
std::expected<McpHostToolRequest, std::string> read_mcp_host_tool_request(
    McpHostTool tool, std::string_view tool_name, const nlohmann::json& args);

}  // namespace zelk::mcp

/*
 * Turns loosely written argument objects into typed requests, so that the operations need not know
 * about alternative key spellings or defaults. Required texts are checked here and reported by
 * name, while a bad number falls back to its default without an error. The prompt and resource
 * tools are read in two stages: the server and time-out here, the rest from the copied arguments
 * once the server is running.
 */
#include "mcp/requests.h"

#include "json/args.h"

namespace zelk::mcp {
namespace {

using Json = nlohmann::json;

// Only the first key present counts: a value there that is no non-negative integer gives
// the default even when the other key holds a good one.
std::uint64_t first_present_u64(const Json& args, zelk::json::Keys keys, std::uint64_t fallback) {
  // Keys are tried in the order given: {"timeout_ms": -1, "timeoutMs": 5000} with a fallback of
  // 8000 gives 8000, not 5000.
  for (auto key : keys) {
    if (const Json* value = zelk::json::member(args, key)) {
      return zelk::json::value_as_u64(value).value_or(fallback);
    }
  }
  return fallback;
}

}  // namespace

std::optional<std::string> mcp_workspace_root_arg(const Json& args) {
  return zelk::json::arg_string_any(args, {"workspace_root", "workspaceRoot"});
}

// Cannot fail: each field has a default, or may stay empty as the root does.
McpListRequest read_mcp_list_request(const Json& args) {
  McpListRequest request;
  request.workspace_root = mcp_workspace_root_arg(args);
  request.timeout_ms = first_present_u64(args, {"timeout_ms", "timeoutMs"}, 8000);
  // Only the boolean false turns probing off.
  const Json* probe = zelk::json::member(args, "probe");
  // A missing "probe", null, 0 and the text "false" all leave probing on.
  request.probe = !(probe && probe->is_boolean() && !probe->get<bool>());
  // A limit of 0 becomes 1, so a probing request looks at one server at least, if there is one.
  request.max_servers =
      std::max<std::uint64_t>(1, first_present_u64(args, {"max_servers", "maxServers"}, 4));
  return request;
}

std::expected<McpCallRequest, std::string> read_mcp_call_request(const Json& args) {
  McpCallRequest request;
  request.workspace_root = mcp_workspace_root_arg(args);
  auto server = zelk::json::arg_string_any(args, {"server_id", "serverId", "server"});
  if (!server) return std::unexpected("server_id required");
  request.server_key = std::move(*server);
  auto tool = zelk::json::arg_string_any(args, {"tool_name", "toolName", "name", "tool"});
  if (!tool) return std::unexpected("tool_name required");
  request.tool_name = std::move(*tool);
  // The first of the two keys present wins, even when it holds null.
  if (const Json* given = zelk::json::member(args, "arguments")) {
    // Copied whatever its type, so null replaces the default. The empty object stays only when
    // neither key is present.
    request.arguments = *given;
  } else if (const Json* alias = zelk::json::member(args, "args")) {
    request.arguments = *alias;
  }
  request.timeout_ms = first_present_u64(args, {"timeout_ms", "timeoutMs"}, 30'000);
  return request;
}

// Names must match exactly, case included; none means that the name is not one of these four
// tools.
std::optional<McpHostTool> mcp_host_tool(std::string_view name) {
  if (name == "zelk_mcp_prompts") return McpHostTool::Prompts;
  if (name == "zelk_mcp_prompt_get") return McpHostTool::PromptGet;
  if (name == "zelk_mcp_resources") return McpHostTool::Resources;
  if (name == "zelk_mcp_resource_read") return McpHostTool::ResourceRead;
  return std::nullopt;
}

std::expected<McpHostToolRequest, std::string> read_mcp_host_tool_request(
    McpHostTool tool, std::string_view tool_name, const Json& args) {
  McpHostToolRequest request;
  request.tool = tool;
  request.tool_name = std::string(tool_name);
  auto server = zelk::json::arg_string_any(args, {"server", "server_id", "serverId", "mcp_server"});
  if (!server) return std::unexpected("server required");
  request.server_key = std::move(*server);
  // Only this spelling is read here: a "timeoutMs" is ignored and leaves 8000.
  request.timeout_ms = first_present_u64(args, {"timeout_ms"}, 8000);
  // The whole object is kept, since which members matter depends on the tool; a missing prompt
  // name or address therefore passes this point.
  request.args = args;
  return request;
}

}  // namespace zelk::mcp

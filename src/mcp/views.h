#pragma once
// The JSON that reports configured servers and the tools they list. Every object is a JSON
// map, so its keys are written in sorted order.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp/approvals.h"
#include "mcp/server_config.h"

namespace zelk::mcp {

struct McpTool {
  std::string name;
  std::string description;
  nlohmann::json input_schema;
  std::string server_id;
};

struct McpStatus {
  std::vector<McpServerConfig> servers;
  std::vector<McpApproval> approvals;  // one for each server
  std::vector<McpTool> tools;
  std::vector<std::string> errors;
  std::vector<std::string> logs;
};

std::string_view transport_name(McpServerTransport transport);
// The entry as configured.
nlohmann::json mcp_server_config_json(const McpServerConfig& server);
// The entry as listed: with the file it came from ("source") and its "approval".
nlohmann::json mcp_listed_server_json(const McpServerConfig& server, McpApproval approval);
nlohmann::json mcp_tool_json(const McpTool& tool);
nlohmann::json mcp_status_json(const McpStatus& status);

// The tools of a "tools/list" reply's result: one for each element of its "tools" list that
// names one.
std::vector<McpTool> mcp_tools_of_listing(const nlohmann::json& result,
                                          const McpServerConfig& server);
// One element of a "tools/list" reply as a tool of `server`; none without a string "name".
std::optional<McpTool> mcp_tool_from_listing(const nlohmann::json& element,
                                             const McpServerConfig& server);

}  // namespace zelk::mcp

/*
 * Builds the JSON views of servers, tools and status, and reads tools out of a server's
 * "tools/list" result. The listed view of a server extends its configured view, and the status
 * view gathers listed servers and tools with errors and logs. In the other direction, elements
 * that do not describe a tool are left out rather than failing the listing. The functions keep no
 * state.
 */
#include "mcp/views.h"

namespace zelk::mcp {

using Json = nlohmann::json;

std::string_view transport_name(McpServerTransport transport) {
  return transport == McpServerTransport::Http ? "http" : "stdio";
}

Json mcp_server_config_json(const McpServerConfig& server) {
  // "cwd" is written even when unset, as null, so the object has the same keys for every server.
  return Json{{"id", server.id},
              {"name", server.name},
              {"command", server.command},
              {"args", server.args},
              {"env", server.env.empty() ? Json::object() : Json(server.env)},
              {"credential_refs", server.credential_refs},
              {"transport", transport_name(server.transport)},
              {"cwd", server.cwd ? Json(*server.cwd) : Json(nullptr)}};
}

Json mcp_listed_server_json(const McpServerConfig& server, McpApproval approval) {
  Json out = mcp_server_config_json(server);
  out["source"] = server.source;
  out["approval"] = mcp_approval_text(approval);
  return out;
}

Json mcp_tool_json(const McpTool& tool) {
  return Json{{"name", tool.name},
              {"description", tool.description},
              {"input_schema", tool.input_schema},
              {"server_id", tool.server_id}};
}

Json mcp_status_json(const McpStatus& status) {
  Json servers = Json::array();
  for (std::size_t i = 0; i < status.servers.size(); ++i) {
    // Approvals are matched to servers by position. A server without one is shown as awaiting,
    // never as approved: with three servers and two approvals, the third is Awaiting.
    const McpApproval approval =
        i < status.approvals.size() ? status.approvals[i] : McpApproval::Awaiting;
    servers.push_back(mcp_listed_server_json(status.servers[i], approval));
  }
  Json tools = Json::array();
  for (const auto& tool : status.tools) tools.push_back(mcp_tool_json(tool));
  return Json{{"servers", std::move(servers)},
              {"tools", std::move(tools)},
              {"errors", status.errors},
              {"logs", status.logs}};
}

std::optional<McpTool> mcp_tool_from_listing(const Json& element, const McpServerConfig& server) {
  if (!element.is_object()) return std::nullopt;
  auto name = element.find("name");
  if (name == element.end() || !name->is_string()) return std::nullopt;
  McpTool tool;
  tool.name = name->get<std::string>();
  // The description is optional: when missing or not a string it stays empty and the tool is still
  // kept.
  if (auto d = element.find("description"); d != element.end() && d->is_string()) {
    tool.description = d->get<std::string>();
  }
  // Copied whole, whatever its type (a null stays null); only a missing member is {}.
  auto schema = element.find("inputSchema");
  tool.input_schema = schema == element.end() ? Json::object() : *schema;
  // Taken from the configuration, not from the reply, so a server cannot list tools under
  // another's id.
  tool.server_id = server.id;
  return tool;
}

std::vector<McpTool> mcp_tools_of_listing(const Json& result, const McpServerConfig& server) {
  std::vector<McpTool> tools;
  // On JSON that is no object, find returns end(), so a null or array result gives no tools. Order
  // and repeated names are kept as listed.
  auto list = result.find("tools");
  if (list == result.end() || !list->is_array()) return tools;
  for (const auto& element : *list) {
    if (auto tool = mcp_tool_from_listing(element, server)) tools.push_back(std::move(*tool));
  }
  return tools;
}

}  // namespace zelk::mcp

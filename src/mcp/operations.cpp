/*
 * Runs the MCP operations from configuration to reply. Each one discovers the servers anew, and
 * the ones that talk to a server go through start_server, which asks the approvals first, then
 * initialise the client, send one request and shut the client down. Listing gathers the failures
 * of single servers in a McpStatus and carries on, while a tool call stops at its first failure.
 * Prompt and resource tools return most failures as reply texts beginning "error: ". Approving
 * starts nothing: it records the entry as the files hold it at that moment.
 */
#include "mcp/operations.h"

#include <fmt/format.h>

#include <algorithm>

#include "json/args.h"
#include "json/text_parser.h"
#include "mcp/server_config.h"
#include "mcp/stdio_client.h"
#include "mcp/views.h"

namespace zelk::mcp {
namespace {

using Json = nlohmann::json;

// "initialize" of a tool call waits no longer than this, whatever the call's own time-out.
constexpr std::uint64_t kCallInitializeCapMs = 15'000;

// The one way an operation starts a server: only when it may start. A server started for a
// workspace is told of that folder alone when it asks for roots.
std::expected<McpClient, std::string> start_server(
    const McpServerConfig& server, const std::optional<std::string>& workspace_root,
    McpApprovals& approvals, const std::optional<runtime::CancellationToken>& cancel) {
  auto startable = startable_mcp_server(approvals, workspace_root, server);
  if (!startable) return std::unexpected(startable.error());
  auto client = spawn_mcp_stdio_server(**startable, cancel);
  // Set before the caller sends "initialize", so the folder is known by the time the server can
  // ask for it.
  if (client && workspace_root) client->set_roots({*workspace_root});
  return client;
}

void append_transcript(std::vector<std::string>& logs, const McpClient& client) {
  for (auto& line : client.transcript()) logs.push_back(std::move(line));
}

// Starts, initialises, lists the tools of and stops one stdio server.
void probe_server(const McpServerConfig& server, const McpListRequest& request,
                  McpApprovals& approvals, const std::optional<runtime::CancellationToken>& cancel,
                  McpStatus& status) {
  // A failure at any step becomes a line of `status.errors`, so the caller's loop goes on to the
  // next server.
  auto client = start_server(server, request.workspace_root, approvals, cancel);
  if (!client) {
    status.errors.push_back(client.error());
    return;
  }
  if (auto initialized = client->initialize(request.timeout_ms); !initialized) {
    status.errors.push_back(fmt::format("{} initialize: {}", server.id, initialized.error()));
    // The transcript is kept for a failed start too, where it helps most to explain the error.
    append_transcript(status.logs, *client);
    client->shutdown();
    return;
  }
  // The time-out is passed anew to each request: with 8000, "initialize" and "tools/list" together
  // may take up to 16000 ms for one server.
  auto listed = client->request("tools/list", Json::object(), request.timeout_ms);
  if (!listed) {
    status.errors.push_back(fmt::format("{} tools/list: {}", server.id, listed.error()));
  } else {
    for (auto& tool : mcp_tools_of_listing(*listed, server))
      status.tools.push_back(std::move(tool));
  }
  // Reached whether or not the listing succeeded, so the logs are gathered and the process is
  // stopped in both cases.
  append_transcript(status.logs, *client);
  client->shutdown();
}

std::string_view host_tool_method(McpHostTool tool) {
  switch (tool) {
    case McpHostTool::Prompts:
      return "prompts/list";
    case McpHostTool::PromptGet:
      return "prompts/get";
    case McpHostTool::Resources:
      return "resources/list";
    case McpHostTool::ResourceRead:
      return "resources/read";
  }
  // Reached only by a value outside the enumerators; each of the four tools has its method above.
  return "";
}

// The params of the tool's request; the prompt name and the address are read only now,
// after the server was started and initialised.
std::expected<Json, std::string> host_tool_params(McpHostTool tool, const Json& args) {
  if (tool == McpHostTool::PromptGet) {
    auto name = zelk::json::arg_string_any(args, {"name", "prompt"});
    if (!name) return std::unexpected("name required");
    Json params{{"name", *name}};
    // Arguments that are no object are left out of the request rather than reported, so
    // "arguments": "x" sends the name alone.
    if (const Json* given = zelk::json::member(args, "arguments"); given && given->is_object()) {
      params["arguments"] = *given;
    }
    return params;
  }
  if (tool == McpHostTool::ResourceRead) {
    auto uri = zelk::json::arg_string_any(args, {"uri"});
    if (!uri) return std::unexpected("uri required");
    return Json{{"uri", *uri}};
  }
  // The two list methods take no params, so an empty object is sent.
  return Json::object();
}

}  // namespace

Json list_mcp_servers(const McpListRequest& request, McpApprovals& approvals,
                      const std::optional<runtime::CancellationToken>& cancel) {
  McpStatus status;
  status.servers = discover_mcp_servers(request.workspace_root);
  for (const auto& server : status.servers) {
    // One approval is added per server, in the same order, so index i means the same server in
    // both lists. Without a root only the user's own files are read, so no server needs approval.
    status.approvals.push_back(request.workspace_root
                                   ? approvals.approval_of(*request.workspace_root, server)
                                   : McpApproval::NotNeeded);
  }
  // Returns before any process is started; the approvals are already filled in.
  if (!request.probe) {
    status.logs.push_back(fmt::format("config-only: {} server(s)", status.servers.size()));
    return mcp_status_json(status);
  }
  status.logs.push_back(fmt::format("discovered {} server config(s)", status.servers.size()));
  // The limit counts positions in the list, not servers started. With max_servers 4 and six
  // servers, of which the first two await approval, only the third and fourth are probed.
  const auto count = std::min<std::uint64_t>(request.max_servers, status.servers.size());
  // One server at a time, each stopped before the next starts.
  for (std::uint64_t i = 0; i < count; ++i) {
    // Cancelling between servers ends the loop but not the reply: what was gathered so far is
    // still returned.
    if (cancel && cancel->cancelled()) break;
    const McpServerConfig& server = status.servers[i];
    if (server.transport == McpServerTransport::Http) {
      status.errors.push_back(server.id + ": HTTP transport not yet implemented");
      continue;
    }
    // Skipped here so that a waiting server shows up as a log line; start_server would refuse it
    // too, but as an error.
    if (status.approvals[i] == McpApproval::Awaiting) {
      status.logs.push_back(fmt::format("{}: awaiting approval, not started", server.id));
      continue;
    }
    probe_server(server, request, approvals, cancel, status);
  }
  return mcp_status_json(status);
}

std::expected<Json, std::string> call_mcp_server_tool(
    const McpCallRequest& request, McpApprovals& approvals,
    const std::optional<runtime::CancellationToken>& cancel) {
  const auto servers = discover_mcp_servers(request.workspace_root);
  const auto server = find_mcp_server(servers, request.server_key);
  // The key may be an id or a name, and the first server in discovery order that matches either
  // one is taken.
  if (!server) return std::unexpected("MCP server not found: " + request.server_key);

  // On every failure below the client is dropped, which kills and reaps the server.
  auto startable = startable_mcp_server(approvals, request.workspace_root, *server);
  // start_server asks again. Asking here first lets the refusal reach the caller as it stands,
  // without the "MCP connect: " in front.
  if (!startable) return std::unexpected(startable.error());
  auto client = start_server(*server, request.workspace_root, approvals, cancel);
  if (!client) return std::unexpected("MCP connect: " + client.error());
  auto initialized =
      client->initialize(std::min<std::uint64_t>(request.timeout_ms, kCallInitializeCapMs));
  if (!initialized) return std::unexpected("MCP initialize: " + initialized.error());
  auto result = client->request("tools/call",
                                Json{{"name", request.tool_name}, {"arguments", request.arguments}},
                                request.timeout_ms);
  if (!result) return std::unexpected("MCP call_tool: " + result.error());

  // Copied while the client still runs; shutdown comes after the last use of it.
  Json logs = client->transcript();
  client->shutdown();
  // "ok" says that the server answered the request. The answer is passed on unread, so an error
  // the tool reports inside its own result is found under "result".
  return Json{{"ok", true},
              {"server_id", server->id},
              {"tool_name", request.tool_name},
              {"result", std::move(*result)},
              {"logs", std::move(logs)}};
}

// Only a missing server key comes back as the unexpected value; later failures are ordinary
// strings beginning "error: ". Callers have to look at that prefix as well as at the expected.
std::expected<std::string, std::string> run_mcp_host_tool(
    McpHostTool tool, std::string_view tool_name, const Json& args,
    const std::optional<std::string>& workspace_root, McpApprovals& approvals,
    const std::optional<runtime::CancellationToken>& cancel) {
  // Checked before the arguments, so a call lacking both root and server gets this text.
  if (!workspace_root) return std::string("error: no workspace root for MCP");
  auto request = read_mcp_host_tool_request(tool, tool_name, args);
  if (!request) return std::unexpected(request.error());

  const auto servers = discover_mcp_servers(workspace_root);
  const auto server = find_mcp_server(servers, request->server_key);
  if (!server) return fmt::format("error: MCP server `{}` not configured", request->server_key);
  auto startable = startable_mcp_server(approvals, workspace_root, *server);
  // Asked ahead of start_server so that a refusal is not worded as a failed spawn.
  if (!startable) return "error: " + startable.error();
  auto client = start_server(*server, workspace_root, approvals, cancel);
  if (!client) return fmt::format("error: MCP spawn `{}`: {}", request->server_key, client.error());

  // Gathers three steps that can fail into one result, so that a single shutdown and a single
  // error text below serve them all. A prompt call without a name, for instance, ends in an error
  // text containing "name required".
  auto answered = [&]() -> std::expected<Json, std::string> {
    if (auto initialized = client->initialize(request->timeout_ms); !initialized) {
      return std::unexpected(initialized.error());
    }
    auto params = host_tool_params(tool, request->args);
    if (!params) return std::unexpected(params.error());
    return client->request(host_tool_method(tool), *params, request->timeout_ms);
  }();
  // Comes before the result is looked at, so the server is stopped on success and failure alike.
  client->shutdown();
  if (!answered) {
    return fmt::format("error: {} on `{}`: {} (server may not support resources/prompts)",
                       tool_name, request->server_key, answered.error());
  }
  return json::dump_compact(*answered);
}

// Discovery reads the workspace's files first and keeps the first entry of each id, so an id named
// by both the workspace and the user means the workspace's entry here.
std::expected<Json, std::string> approve_mcp_server(const std::string& workspace_root,
                                                    std::string_view server_key,
                                                    McpApprovals& approvals) {
  const auto servers = discover_mcp_servers(workspace_root);
  const auto server = find_mcp_server(servers, server_key);
  if (!server) return std::unexpected(fmt::format("MCP server not found: {}", server_key));
  // approval_of never looks up a server of the user's own files, so a stored approval for one
  // would have no effect.
  if (!server->from_workspace) {
    return std::unexpected(fmt::format(
        "MCP server `{}` is not named by the workspace: it comes from {}, which needs no approval",
        server->id, server->source));
  }
  if (auto approved = approvals.approve(workspace_root, *server); !approved) {
    return std::unexpected(approved.error());
  }
  // approve does not hand back its key, so it is built again. The reply thus shows the resolved
  // folder and the environment names, without their values.
  const McpApprovalKey key = mcp_approval_key(workspace_root, *server);
  return Json{{"approved", true},
              {"server_id", key.server_id},
              {"workspace_root", key.workspace},
              {"command", key.command},
              {"args", key.args},
              {"env_names", key.env_names},
              {"cwd", key.cwd ? Json(*key.cwd) : Json(nullptr)},
              {"source", server->source}};
}

}  // namespace zelk::mcp

#pragma once
// The MCP servers a user declared in mcp.json files of the workspace and of the home folder.
// Discovery runs afresh for every operation and never fails: whatever cannot be read or
// understood is passed over, and the caller finds fewer servers. An entry switched on but
// without a "command" is also logged, once per file and entry in a process.
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::mcp {

enum class McpServerTransport { Stdio, Http };

struct McpServerConfig {
  std::string id;
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  // Carried and reported only: nothing reads the credential store for them.
  std::vector<std::string> credential_refs;
  McpServerTransport transport = McpServerTransport::Stdio;
  std::optional<std::string> cwd;
  // Where the entry was read, and whether that file lies in the workspace rather than the
  // user's home: a workspace is outside input, so its servers start only once approved.
  // Neither is part of the entry's own view.
  std::string source;
  bool from_workspace = false;
};

// The files read, in precedence order: the workspace's .morvek/mcp.json, .mcp.json and
// mcp.json (only with a root), then HOME's .morvek/mcp.json and .config/zelk/mcp.json.
std::vector<std::string> mcp_config_paths(const std::optional<std::string>& workspace_root);

// Every server of those files; an id seen before (in an earlier file or entry) is dropped.
// A file that is no regular file or too large is skipped with a warning naming it.
std::vector<McpServerConfig> discover_mcp_servers(const std::optional<std::string>& workspace_root);

// The servers of one file's text, in the order the file yields them, ids given twice
// included; none when the text is not JSON (a byte-order mark or bytes that are not UTF-8
// included). `path` names the file in the log and is each server's source.
std::vector<McpServerConfig> mcp_servers_of_text(const std::string& path, std::string_view text);

// One entry as a server with `id`; none when it has no string "command" or is switched off
// ("enabled" false).
std::optional<McpServerConfig> parse_mcp_server_entry(std::string id, const nlohmann::json& entry);

// The first server, in list order, whose id or name is `key`.
std::optional<McpServerConfig> find_mcp_server(const std::vector<McpServerConfig>& servers,
                                               std::string_view key);

}  // namespace zelk::mcp

#include "mcp/server_config.h"

#include <spdlog/spdlog.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "json/text_parser.h"
#include "platform/regular_file.h"
#include "runtime/logging.h"
#include "text/utf8.h"

namespace zelk::mcp {
namespace {

using Json = nlohmann::json;

// A configuration file is a few kilobytes; anything past this is no configuration.
constexpr std::size_t kMaxConfigBytes = 16 * 1024 * 1024;

constexpr std::array<std::string_view, 3> kWorkspaceConfigFiles = {".morvek/mcp.json",
                                                                   ".mcp.json", "mcp.json"};

std::optional<std::string> home_folder() {
  // HOME counts even when set to the empty text; USERPROFILE only stands in when it is unset.
  if (const char* home = std::getenv("HOME")) return std::string(home);
  if (const char* profile = std::getenv("USERPROFILE")) return std::string(profile);
  return std::nullopt;
}

std::string joined(const std::string& base, std::string_view relative) {
  return (std::filesystem::path(base) / relative).string();
}

std::vector<std::string> strings_of(const Json& entry, std::string_view key) {
  std::vector<std::string> out;
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_array()) return out;
  for (const auto& item : *it) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<std::string> string_member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An entry switched on that names no program (most often one written for a server over
// HTTP, which this client does not speak) is left out: said once per file and entry in a
// process, since every MCP operation reads the files afresh.
void warn_if_no_command(const std::string& path, const std::string& id, const Json& entry) {
  if (!entry.is_object() || string_member(entry, "command")) return;
  if (auto enabled = entry.find("enabled"); enabled != entry.end() && *enabled == false) return;
  static std::mutex mutex;
  static std::set<std::string> warned;
  {
    std::lock_guard lock(mutex);
    if (!warned.insert(path + '\n' + id).second) return;
  }
  bool over_http = entry.contains("url");
  for (auto key : {"transport", "type"}) {
    const auto value = string_member(entry, key);
    over_http = over_http || value == "http" || value == "sse";
  }
  runtime::logger("zelk_host::mcp")
      ->warn("MCP server \"{}\" in {} skipped: no \"command\"{}", id, path,
             over_http ? " (servers over HTTP are not supported)" : "");
}

// The servers of one file, in the order the file yields them.
std::vector<McpServerConfig> servers_of_file(const std::string& path, const Json& root) {
  std::vector<McpServerConfig> out;
  if (!root.is_object()) return out;
  if (auto it = root.find("mcpServers"); it != root.end() && it->is_object()) {
    // A sorted map: members come in byte order of their keys, not the file's order.
    for (const auto& [key, entry] : it->items()) {
      if (auto server = parse_mcp_server_entry(key, entry)) {
        out.push_back(std::move(*server));
      } else {
        warn_if_no_command(path, key, entry);
      }
    }
    return out;
  }
  auto list = root.find("servers");
  if (list == root.end() || !list->is_array()) return out;
  for (std::size_t position = 0; position < list->size(); ++position) {
    const Json& entry = (*list)[position];
    std::string display = "server";
    std::optional<std::string> given_id;
    if (entry.is_object()) {
      display = string_member(entry, "name").value_or("server");
      given_id = string_member(entry, "id");
    }
    std::string id = given_id ? *given_id : display + "-" + std::to_string(position);
    if (auto server = parse_mcp_server_entry(id, entry)) {
      server->name = display;
      out.push_back(std::move(*server));
    } else {
      warn_if_no_command(path, id, entry);
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> mcp_config_paths(const std::optional<std::string>& workspace_root) {
  std::vector<std::string> paths;
  if (workspace_root) {
    for (auto relative : kWorkspaceConfigFiles) {
      paths.push_back(joined(*workspace_root, relative));
    }
  }
  if (auto home = home_folder()) {
    paths.push_back(joined(*home, ".morvek/mcp.json"));
    paths.push_back(joined(*home, ".config/zelk/mcp.json"));
  }
  return paths;
}

std::vector<McpServerConfig> discover_mcp_servers(
    const std::optional<std::string>& workspace_root) {
  std::vector<McpServerConfig> out;
  std::set<std::string> seen;
  const auto paths = mcp_config_paths(workspace_root);
  // The workspace's files come first, and only with a root.
  const std::size_t workspace_files = workspace_root ? kWorkspaceConfigFiles.size() : 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto text = platform::read_carried_file(paths[i], kMaxConfigBytes);
    if (!text) continue;
    for (auto& server : mcp_servers_of_text(paths[i], *text)) {
      server.from_workspace = i < workspace_files;
      if (seen.insert(server.id).second) out.push_back(std::move(server));
    }
  }
  return out;
}

std::vector<McpServerConfig> mcp_servers_of_text(const std::string& path, std::string_view text) {
  // A byte-order mark is not JSON.
  if (!text::is_valid_utf8(text) || text.starts_with("\xEF\xBB\xBF")) return {};
  auto root = json::parse_text(text);
  if (!root) return {};
  auto servers = servers_of_file(path, *root);
  for (auto& server : servers) server.source = path;
  return servers;
}

std::optional<McpServerConfig> parse_mcp_server_entry(std::string id, const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  // Imported servers arrive switched off, with empty env values: never start one of those.
  if (auto enabled = entry.find("enabled"); enabled != entry.end() && *enabled == false) {
    return std::nullopt;
  }
  auto command = string_member(entry, "command");
  if (!command) return std::nullopt;
  McpServerConfig server;
  server.name = string_member(entry, "name").value_or(id);
  server.id = std::move(id);
  server.command = std::move(*command);
  server.args = strings_of(entry, "args");
  if (auto env = entry.find("env"); env != entry.end() && env->is_object()) {
    for (const auto& [key, value] : env->items()) {
      if (value.is_string()) server.env[key] = value.get<std::string>();
    }
  }
  server.credential_refs = strings_of(entry, "credential_refs");
  const auto transport = string_member(entry, "transport");
  if (transport == "sse" || transport == "http") server.transport = McpServerTransport::Http;
  server.cwd = string_member(entry, "cwd");
  return server;
}

std::optional<McpServerConfig> find_mcp_server(const std::vector<McpServerConfig>& servers,
                                               std::string_view key) {
  for (const auto& server : servers) {
    if (server.id == key || server.name == key) return server;
  }
  return std::nullopt;
}

}  // namespace zelk::mcp

#pragma once
// Readers of the formats other coding tools keep their setup in. Pure: malformed input gives
// less or nothing, never an error.
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "alignment/migration_records.h"

namespace zelk::alignment {

struct ClientMcpServer {
  std::string name;
  McpTransport transport;
  std::vector<std::string> env_keys;  // names only: values are never read
};

struct TomlValue;
using TomlArray = std::vector<TomlValue>;
struct TomlValue {
  std::variant<std::string, double, bool, TomlArray> value;
};
// Section name to key to value, both in byte order.
using TomlDocument = std::map<std::string, std::map<std::string, TomlValue>>;

struct RuleFrontMatter {
  std::string description;
  std::vector<std::string> globs;
  std::string body;
  bool always_apply = false;
};

// The "mcpServers" of a Cursor or Claude Code JSON file, by ascending name.
std::vector<ClientMcpServer> read_client_mcp_servers(const std::optional<std::string>& text);
std::optional<ClientMcpServer> parse_client_mcp_server_entry(const std::string& name,
                                                             const nlohmann::json& entry);

// The line-by-line subset of TOML that Codex's config.toml is read with.
TomlDocument parse_toml_sections(const std::optional<std::string>& text);
// Arrays nest at most 32 deep; a deeper one is no value.
std::optional<TomlValue> parse_toml_value(std::string_view text);
std::vector<ClientMcpServer> read_codex_mcp_servers(const TomlDocument& document);

// The absolute project folders of .claude.json, normalised, ascending.
std::vector<std::string> read_claude_projects(const std::optional<std::string>& text);
// The distinct "cwd" folders of Codex's session index, in first-seen order.
std::vector<std::string> read_codex_session_cwds(const std::optional<std::string>& text);

RuleFrontMatter parse_rule_front_matter(std::string_view text);
std::string strip_front_matter_quotes(std::string_view text);

// The lines of a text split at "\n", a "\r" before it dropped; a final line end adds no
// empty line.
std::vector<std::string_view> config_lines(std::string_view text);

}  // namespace zelk::alignment

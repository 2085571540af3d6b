// Discovery of the configured servers: the five files and their precedence, the two forms,
// and what is passed over in silence.
#include "mcp/server_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "mcp/views.h"
#include "mcp_fixture.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"

namespace zelk::testing {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

std::vector<std::string> ids_of(const std::vector<mcp::McpServerConfig>& servers) {
  std::vector<std::string> out;
  for (const auto& s : servers) out.push_back(s.id);
  return out;
}

class McpDiscovery : public ::testing::Test {
 protected:
  fs::path root() const { return folder_.path() / "ws"; }
  fs::path home() const { return std::getenv("HOME"); }
  TempFolder folder_;
};

TEST_F(McpDiscovery, FilesAreReadInPrecedenceOrderAndTheFirstIdWins) {
  auto one = [](const std::string& id, const std::string& command) {
    return Json{{"mcpServers", {{id, {{"command", command}}}, {"shared", {{"command", command}}}}}}
        .dump();
  };
  write_text(home() / ".config/zelk/mcp.json", one("e", "from-zelk"));
  write_text(home() / ".morvek/mcp.json", one("d", "from-home-morvek"));
  write_text(root() / "mcp.json", one("c", "from-plain"));
  write_text(root() / ".mcp.json", one("b", "from-dot"));
  write_text(root() / ".morvek/mcp.json", one("a", "from-morvek"));

  auto servers = mcp::discover_mcp_servers(root().string());
  EXPECT_EQ(ids_of(servers), (std::vector<std::string>{"a", "shared", "b", "c", "d", "e"}));
  EXPECT_EQ(servers[1].command, "from-morvek");
  // Without a root only the two home files count.
  EXPECT_EQ(ids_of(mcp::discover_mcp_servers(std::nullopt)),
            (std::vector<std::string>{"d", "shared", "e"}));
}

TEST_F(McpDiscovery, BothFormsGiveIdsAndNamesByTheirOwnRules) {
  struct Case {
    const char* file;
    std::vector<std::pair<std::string, std::string>> id_and_name;
  };
  const Case cases[] = {
      // Object form: keys in byte order, capitals first; name defaults to the id.
      {R"({"mcpServers":{"b":{"command":"x"},"a":{"command":"x","name":"Alpha"},"Z":{"command":"x"}}})",
       {{"Z", "Z"}, {"a", "Alpha"}, {"b", "b"}}},
      // An empty object form hides the array form.
      {R"({"mcpServers":{},"servers":[{"command":"x"}]})", {}},
      // "mcpServers" that is no object: the array form counts.
      {R"({"mcpServers":[1],"servers":[{"command":"x"}]})", {{"server-0", "server"}}},
      // Positions count every element; the name is the display name, never the id.
      {R"({"servers":[{"name":"fs","command":"x"},3,{"name":"fs","command":"x"},{"id":"mine","command":"x"}]})",
       {{"fs-0", "fs"}, {"fs-2", "fs"}, {"mine", "server"}}},
      // A repeated id keeps the first.
      {R"({"servers":[{"id":"d","command":"first"},{"id":"d","command":"second"}]})",
       {{"d", "server"}}},
      // No string command is no server, whatever else it says; a switched-off entry (as the
      // client migration adds them) is none either, while "enabled" true changes nothing.
      {R"({"mcpServers":{"n":{"command":5},"u":{"url":"http://x"},"e":{"command":"x","enabled":false},"o":{"command":"x","enabled":true}}})",
       {{"o", "o"}}},
      // Not JSON, a trailing comma, a byte-order mark, a top level that is no object.
      {R"({"mcpServers":{"a":{"command":"x"},}})", {}},
      {"\xEF\xBB\xBF{\"mcpServers\":{\"a\":{\"command\":\"x\"}}}", {}},
      {"[1,2]", {}},
      {"{\"mcpServers\":{\"a\":{\"command\":\"x\"}}} trailing", {}},
  };
  for (const auto& c : cases) {
    write_text(root() / "mcp.json", c.file);
    auto servers = mcp::discover_mcp_servers(root().string());
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& s : servers) got.emplace_back(s.id, s.name);
    EXPECT_EQ(got, c.id_and_name) << c.file;
  }
}

TEST_F(McpDiscovery, EntryFieldsDropValuesOfTheWrongType) {
  auto entry = Json::parse(R"({"command":"run","args":["a",1,"b"],"env":{"K":"v","N":2},
      "credential_refs":["c",null],"transport":"sse","cwd":"/w","type":"ignored"})");
  auto server = mcp::parse_mcp_server_entry("id", entry);
  ASSERT_TRUE(server);
  EXPECT_EQ(mcp::mcp_server_config_json(*server),
            Json::parse(R"({"args":["a","b"],"command":"run","credential_refs":["c"],"cwd":"/w",
                "env":{"K":"v"},"id":"id","name":"id","transport":"http"})"));

  for (const auto& [transport, expected] : std::vector<std::pair<Json, std::string>>{
           {"http", "http"}, {"Http", "stdio"}, {"stdio", "stdio"}, {7, "stdio"}}) {
    auto s = mcp::parse_mcp_server_entry("x", {{"command", "c"}, {"transport", transport}});
    EXPECT_EQ(mcp::mcp_server_config_json(*s)["transport"], expected) << transport;
  }
  auto bare = mcp::mcp_server_config_json(*mcp::parse_mcp_server_entry("x", {{"command", ""}}));
  EXPECT_EQ(bare["env"], Json::object());
  EXPECT_EQ(bare["cwd"], nullptr);
  EXPECT_FALSE(mcp::parse_mcp_server_entry("x", Json::array()));
}

TEST_F(McpDiscovery, AnEntryWithoutACommandIsLoggedOnceNamingItsFile) {
  LogCapture log;
  const fs::path file = root() / ".mcp.json";
  write_text(file, R"({"mcpServers":{
      "remote":{"url":"https://mcp.example/sse"},
      "typed":{"type":"http"},
      "numbered":{"command":5},
      "off":{"url":"https://mcp.example/sse","enabled":false},
      "fine":{"command":"x"}}})");
  // Every operation reads the files afresh: the same entries, the same warnings, once.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ids_of(mcp::discover_mcp_servers(root().string())), std::vector<std::string>{"fine"});
  }
  write_text(root() / "mcp.json", R"({"servers":[{"name":"fs"}]})");
  (void)mcp::discover_mcp_servers(root().string());

  std::vector<std::string> warnings;
  std::istringstream lines(log.text());
  for (std::string line; std::getline(lines, line);) {
    if (line.find("MCP server") != std::string::npos)
      warnings.push_back(line.substr(line.find("WARN")));
  }
  const std::string http = " (servers over HTTP are not supported)";
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "WARN zelk_host::mcp: MCP server \"numbered\" in " + file.string() +
                              " skipped: no \"command\"",
                          "WARN zelk_host::mcp: MCP server \"remote\" in " + file.string() +
                              " skipped: no \"command\"" + http,
                          "WARN zelk_host::mcp: MCP server \"typed\" in " + file.string() +
                              " skipped: no \"command\"" + http,
                          "WARN zelk_host::mcp: MCP server \"fs-0\" in " +
                              (root() / "mcp.json").string() + " skipped: no \"command\""}))
      << log.text();
}

// A server list is a file the workspace carries: a FIFO in its place is passed over at once,
// without waiting for a writer, and the log names it; the other files still count.
TEST_F(McpDiscovery, AServerListThatIsNoRegularFileIsSkippedWithAWarning) {
  LogCapture log;
  fs::create_directories(root());
  const fs::path fifo = root() / ".mcp.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_text(root() / "mcp.json", R"({"mcpServers":{"plain":{"command":"x"}}})");
  EXPECT_EQ(ids_of(mcp::discover_mcp_servers(root().string())), std::vector<std::string>{"plain"});
  EXPECT_NE(log.text().find("skipped " + fifo.string() + " (not a regular file)"),
            std::string::npos)
      << log.text();
}

TEST_F(McpDiscovery, HomeComesFromHomeThenUserProfile) {
  write_text(folder_.path() / "profile/.morvek/mcp.json",
             R"({"mcpServers":{"p":{"command":"x"}}})");
  const std::string saved = std::getenv("HOME");
  ::setenv("USERPROFILE", (folder_.path() / "profile").c_str(), 1);
  ::unsetenv("HOME");
  EXPECT_EQ(ids_of(mcp::discover_mcp_servers(std::nullopt)), std::vector<std::string>{"p"});
  // An empty HOME still counts: the files are looked for relative to the current folder.
  ::setenv("HOME", "", 1);
  EXPECT_EQ(mcp::mcp_config_paths(std::nullopt),
            (std::vector<std::string>{".morvek/mcp.json", ".config/zelk/mcp.json"}));
  ::unsetenv("HOME");
  ::unsetenv("USERPROFILE");
  EXPECT_TRUE(mcp::mcp_config_paths(std::nullopt).empty());
  ::setenv("HOME", saved.c_str(), 1);
}

TEST(McpFind, TheFirstServerWhoseIdOrNameMatchesWins) {
  auto a = *mcp::parse_mcp_server_entry("first", {{"command", "x"}, {"name", "key"}});
  auto b = *mcp::parse_mcp_server_entry("key", {{"command", "y"}});
  EXPECT_EQ(mcp::find_mcp_server({a, b}, "key")->id, "first");
  EXPECT_EQ(mcp::find_mcp_server({b, a}, "key")->id, "key");
  EXPECT_FALSE(mcp::find_mcp_server({a, b}, "KEY"));
}

TEST(McpViews, ListingElementsBecomeToolsOrAreDropped) {
  auto server = *mcp::parse_mcp_server_entry("srv", {{"command", "x"}});
  auto tool = [&](const char* text) {
    return mcp::mcp_tool_from_listing(Json::parse(text), server);
  };
  EXPECT_FALSE(tool(R"({"name":7})"));
  EXPECT_FALSE(tool(R"({"description":"no name"})"));
  EXPECT_EQ(mcp::mcp_tool_json(*tool(R"({"name":"t"})")),
            Json::parse(R"({"description":"","input_schema":{},"name":"t","server_id":"srv"})"));
  EXPECT_EQ(tool(R"({"name":"t","inputSchema":null,"description":5})")->input_schema, nullptr);
}

}  // namespace
}  // namespace zelk::testing

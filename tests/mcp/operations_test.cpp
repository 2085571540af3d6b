// The operations over discovery and the client: listing with and without probing, one tool
// call, the prompt and resource tools, their argument rules and failure texts, and that no
// server outlives its operation.
#include "mcp/operations.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <set>

#include "mcp/requests.h"
#include "mcp_fixture.h"
#include "support/temp_folder.h"

namespace zelk::testing {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// The workspace "ws" and the approvals folder "data" lie side by side in one temporary folder, so
// approvals are kept outside the workspace they speak about.
class McpOperations : public ::testing::Test {
 protected:
  // The workspace's servers, each approved as the user would.
  void configure(const Json& servers) { configure_text(Json{{"mcpServers", servers}}.dump()); }
  // Discovery also reads the user's home files, and approving a server from there is refused, so
  // this helper needs a home without servers of its own. Calling it again replaces the earlier
  // .mcp.json.
  void configure_text(const std::string& text) {
    write_text(root() / ".mcp.json", text);
    for (const auto& server : mcp::discover_mcp_servers(root().string())) {
      // A failed ASSERT leaves only this helper; the calling test still goes on.
      ASSERT_TRUE(mcp::approve_mcp_server(root().string(), server.id, approvals_));
    }
  }
  fs::path root() const { return folder_.path() / "ws"; }
  std::string pid_file(const std::string& name) const { return (folder_.path() / name).string(); }
  // Runs the request reader before the call, so argument errors and call errors reach the test
  // through the same error text. The arguments are taken by value because the workspace root is
  // added to them.
  std::expected<Json, std::string> call(Json args) {
    args["workspace_root"] = root().string();
    auto request = mcp::read_mcp_call_request(args);
    if (!request) return std::unexpected(request.error());
    return mcp::call_mcp_server_tool(*request, approvals_);
  }
  // Must stay declared before approvals_, whose initialiser already uses the folder's path.
  TempFolder folder_;
  mcp::McpApprovals approvals_{folder_.path() / "data" / mcp::kMcpApprovalsFile};
};

TEST_F(McpOperations, ListingWithoutProbingStartsNothing) {
  configure({{"a", {{"command", "no-such-mcp-server"}}}, {"b", {{"command", "x"}}}});
  auto request =
      mcp::read_mcp_list_request({{"probe", false}, {"workspace_root", root().string()}});
  auto listed = mcp::list_mcp_servers(request, approvals_);
  EXPECT_EQ(listed["servers"].size(), 2u);
  EXPECT_EQ(listed["tools"], Json::array());
  // A started "no-such-mcp-server" would leave its spawn error here, so the empty list shows that
  // nothing was tried.
  EXPECT_EQ(listed["errors"], Json::array());
  EXPECT_EQ(listed["logs"], Json::array({"config-only: 2 server(s)"}));
}

// The object form yields servers in key order, so the leading letters of the ids fix which servers
// are probed first.
TEST_F(McpOperations, ProbingWalksTheFirstServersInOrder) {
  // Six servers: an http one, a missing program, a working one, and three never probed.
  configure({{"a-http", {{"command", "x"}, {"transport", "sse"}}},
             {"b-missing", {{"command", "no-such-mcp-server"}}},
             {"c-fake", fake_entry({"--pid-file", pid_file("c")})},
             {"d", fake_entry()},
             {"e", fake_entry()},
             {"f", fake_entry()}});
  auto request = mcp::read_mcp_list_request({{"workspace_root", root().string()}});
  EXPECT_EQ(request.max_servers, 4u);
  // The default 8 s per server is the product's; a loaded machine can take longer than that to
  // start Python, and the limit is not what this test is about.
  request.timeout_ms = 60'000;
  auto listed = mcp::list_mcp_servers(request, approvals_);
  EXPECT_EQ(listed["servers"].size(), 6u);
  // A failing server still uses up one of the four places: a-http and b-missing fail, c-fake and d
  // answer, and the limit is reached before e.
  ASSERT_EQ(listed["errors"].size(), 2u) << listed.dump();
  EXPECT_EQ(listed["errors"][0], "a-http: HTTP transport not yet implemented");
  EXPECT_EQ(listed["errors"][1], "spawn MCP `no-such-mcp-server`: No such file or directory");
  // Tools without a string name are dropped; c and d were probed, e and f were not.
  std::vector<std::string> tools;
  for (const auto& t : listed["tools"])
    tools.push_back(t["server_id"].get<std::string>() + "/" + t["name"].get<std::string>());
  EXPECT_EQ(tools, (std::vector<std::string>{"c-fake/echo", "c-fake/bare", "c-fake/nullschema",
                                             "d/echo", "d/bare", "d/nullschema"}));
  EXPECT_EQ(listed["tools"][0]["input_schema"], Json({{"type", "object"}}));
  EXPECT_EQ(listed["logs"][0], "discovered 6 server config(s)");
  // The two failed servers add no log line, so the first successful spawn directly follows the
  // discovery line.
  EXPECT_EQ(listed["logs"][1], "spawned python3");
  EXPECT_TRUE(process_reaped(pid_in(pid_file("c"))));

  // max_servers 0 counts as 1; a string counts as the default.
  EXPECT_EQ(mcp::read_mcp_list_request({{"max_servers", 0}}).max_servers, 1u);
  EXPECT_EQ(mcp::read_mcp_list_request({{"maxServers", 9}}).max_servers, 9u);
  // The first spelling present decides, even with a value of the wrong type: the string "2" gives
  // the default 4, not the 9 under the other spelling.
  EXPECT_EQ(mcp::read_mcp_list_request({{"max_servers", "2"}, {"maxServers", 9}}).max_servers, 4u);
  EXPECT_TRUE(mcp::read_mcp_list_request({{"probe", "false"}}).probe);
}

TEST_F(McpOperations, AToolCallFindsItsServerByIdOrName) {
  // Both servers answer to "fake", one by its id and the other by its name. The first match in key
  // order wins, so the unusable "x" is never started.
  configure({{"fake", fake_entry({"--pid-file", pid_file("call")})},
             {"other", {{"command", "x"}, {"name", "fake"}}}});
  auto called = call({{"server", "fake"}, {"tool", "echo"}, {"args", {1, 2}}});
  ASSERT_TRUE(called) << called.error();
  EXPECT_EQ((*called)["ok"], true);
  EXPECT_EQ((*called)["server_id"], "fake");
  EXPECT_EQ((*called)["tool_name"], "echo");
  // The server echoes the parameters it received as text, which shows that an array of arguments
  // is passed on unchanged. The spaces after colons and commas come from the Python side.
  EXPECT_EQ((*called)["result"]["content"][0]["text"], R"({"arguments": [1, 2], "name": "echo"})");
  const auto& logs = (*called)["logs"];
  EXPECT_EQ(logs.front(), "spawned python3");
  EXPECT_EQ(logs.back(), "\u2190 ok tools/call id=2");
  EXPECT_TRUE(process_reaped(pid_in(pid_file("call"))));

  // This uses the array form, where an entry can state its own id; the extra braces make "servers"
  // an array of one object. Id and name differ here, so the lookup below can succeed only by name.
  configure_text(Json{{"servers",
                       {{{"id", "the-id"},
                         {"name", "pretty"},
                         {"command", "python3"},
                         {"args", {mcp_fake_server()}}}}}}
                     .dump());
  auto by_name = call({{"server_id", "pretty"}, {"tool_name", "echo"}, {"arguments", nullptr}});
  ASSERT_TRUE(by_name) << by_name.error();
  EXPECT_EQ((*by_name)["server_id"], "the-id");
  // A present null is sent as null.
  EXPECT_EQ((*by_name)["result"]["content"][0]["text"], R"({"arguments": null, "name": "echo"})");
}

TEST_F(McpOperations, ToolCallFailuresCarryTheirTexts) {
  configure({{"http", {{"command", "x"}, {"transport", "http"}}},
             {"missing", {{"command", "no-such-mcp-server"}}},
             {"banner", fake_entry({"--banner", "--pid-file", pid_file("banner")})},
             {"broken", fake_entry({"--exit-on-call"})}});
  struct Case {
    Json args;
    std::string error;
  };
  // The cases follow the order of the checks: server id, tool name, lookup, connection, then the
  // call itself. That is why an unknown server without a tool name reports the missing name first,
  // and why an id of 5 counts as absent.
  const Case cases[] = {
      {Json::object(), "server_id required"},
      {{{"server_id", 5}, {"tool_name", "t"}}, "server_id required"},
      {{{"server_id", "nope"}}, "tool_name required"},
      {{{"server_id", "nope"}, {"tool_name", "t"}}, "MCP server not found: nope"},
      {{{"server_id", "http"}, {"tool_name", "t"}},
       "MCP connect: only stdio transport supported in this client"},
      {{{"server_id", "missing"}, {"tool_name", "t"}},
       "MCP connect: spawn MCP `no-such-mcp-server`: No such file or directory"},
      {{{"server_id", "broken"}, {"tool_name", "t"}}, "MCP call_tool: MCP server closed stdout"},
  };
  for (const auto& c : cases) {
    auto called = call(c.args);
    // The error text may be read only from a failed call, so an unexpected success has to end the
    // test here.
    ASSERT_FALSE(called) << c.args.dump();
    EXPECT_EQ(called.error(), c.error);
  }
  auto banner = call({{"server_id", "banner"}, {"tool_name", "t"}});
  // Only the start is compared, because the JSON parser's own message follows it.
  EXPECT_TRUE(banner.error().starts_with("MCP initialize: MCP JSON: ")) << banner.error();
  // Dropped on the failure path, and still reaped.
  EXPECT_TRUE(process_reaped(pid_in(pid_file("banner"))));
}

// A workspace's file names the program: nothing starts it until the user approved that exact
// start, a changed one waits again, and the user's own file needs no approval.
TEST_F(McpOperations, AWorkspaceServerStartsOnlyOnceItsExactStartIsApproved) {
  // The marker names the pid file, which serves two ends: its existence proves that the server
  // ran, and its path is one of the approved arguments, so another marker means another start.
  const auto entry = [&](const std::string& marker, const Json& env) {
    Json e = fake_entry({"--pid-file", pid_file(marker)});
    e["env"] = env;
    return e;
  };
  write_text(root() / ".mcp.json",
             Json{{"mcpServers", {{"w", entry("w", {{"TOKEN", "one"}})}}}}.dump());
  const fs::path home = std::getenv("HOME");
  write_text(home / ".config/zelk/mcp.json",
             Json{{"mcpServers", {{"mine", entry("mine", Json::object())}}}}.dump());
  const std::string ws = root().string();
  auto request = mcp::read_mcp_list_request({{"workspace_root", ws}, {"timeout_ms", 60'000}});
  const auto approval_of = [&](const Json& listed, const std::string& id) {
    for (const auto& s : listed["servers"]) {
      if (s["id"] == id) return s["approval"].get<std::string>();
    }
    // A server missing from the listing gives a value that matches no expected state, so the
    // comparison fails with a readable text.
    return std::string("absent");
  };
  // Only a server that was started can deliver tools, so this set tells which ones ran.
  const auto tool_servers = [](const Json& listed) {
    std::set<std::string> out;
    for (const auto& t : listed["tools"]) out.insert(t["server_id"]);
    return out;
  };
  // This tool reports a refusal as ordinary text beginning with "error: ", so the result holds a
  // value even while the server awaits approval.
  const auto host_tool = [&] {
    return *mcp::run_mcp_host_tool(mcp::McpHostTool::Prompts, "zelk_mcp_prompts",
                                   {{"server", "w"}}, ws, approvals_);
  };
  const std::string awaits = "MCP server `w` of " + (root() / ".mcp.json").string() +
                             " awaits approval (agent_mcp_approve); a changed command, argument, "
                             "folder or environment name needs a new one";

  Json listed = mcp::list_mcp_servers(request, approvals_);
  EXPECT_EQ(approval_of(listed, "w"), "awaiting");
  EXPECT_EQ(approval_of(listed, "mine"), "not_needed");
  // Workspace files are read before the home files, so the first entry is "w" and not "mine".
  EXPECT_EQ(listed["servers"][0]["source"], (root() / ".mcp.json").string());
  EXPECT_EQ(tool_servers(listed), std::set<std::string>{"mine"});
  EXPECT_EQ(call({{"server_id", "w"}, {"tool_name", "echo"}}).error(), awaits);
  EXPECT_EQ(host_tool(), "error: " + awaits);
  // The listing, the direct call and the host tool have each been refused by now, and none of them
  // started the server.
  EXPECT_FALSE(fs::exists(pid_file("w")));

  struct Refusal {
    std::string server;
    std::string error;
  };
  for (const auto& r : std::vector<Refusal>{
           {"nope", "MCP server not found: nope"},
           {"mine", "MCP server `mine` is not named by the workspace: it comes from " +
                        (home / ".config/zelk/mcp.json").string() + ", which needs no approval"}}) {
    EXPECT_EQ(mcp::approve_mcp_server(ws, r.server, approvals_).error(), r.error);
  }
  // Neither the listing nor a refused approval may create the approvals file.
  EXPECT_FALSE(fs::exists(folder_.path() / "data" / mcp::kMcpApprovalsFile));
  // An approval that cannot be kept is refused and changes nothing.
  write_text(folder_.path() / "blocker", "a file where the folder should be");
  // The parent of this approvals file is itself a regular file, so saving has to fail.
  mcp::McpApprovals unsaved(folder_.path() / "blocker" / mcp::kMcpApprovalsFile);
  auto refused = mcp::approve_mcp_server(ws, "w", unsaved);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("cannot save " +
                                          (folder_.path() / "blocker" / mcp::kMcpApprovalsFile)
                                              .string()))
      << refused.error();
  // The failed save must not leave the approval in memory either, or the server could start until
  // the host ends.
  EXPECT_EQ(unsaved.approval_of(ws, mcp::discover_mcp_servers(ws)[0]), mcp::McpApproval::Awaiting);

  auto approved = mcp::approve_mcp_server(ws, "w", approvals_);
  ASSERT_TRUE(approved) << approved.error();
  // The answer lists the names of environment variables, not values such as "one".
  EXPECT_EQ((*approved)["env_names"], Json::array({"TOKEN"}));
  // The root is reported in canonical form, so the comparison also holds when the temporary folder
  // is reached through a symbolic link.
  EXPECT_EQ((*approved)["workspace_root"], fs::canonical(root()).string());
  // The request is the same as before; only the recorded approval differs. Probing now starts the
  // server, which writes the pid file checked next.
  EXPECT_EQ(approval_of(mcp::list_mcp_servers(request, approvals_), "w"), "approved");
  EXPECT_TRUE(fs::exists(pid_file("w")));
  EXPECT_TRUE(call({{"server_id", "w"}, {"tool_name", "echo"}}));
  // Kept by the host alone, and read back by the next host.
  const fs::path file = folder_.path() / "data" / mcp::kMcpApprovalsFile;
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // A second object on the same file can know the approval only by reading it from disk.
  mcp::McpApprovals next_host(file);
  auto servers = mcp::discover_mcp_servers(ws);
  EXPECT_EQ(next_host.approval_of(ws, servers[0]), mcp::McpApproval::Approved);
  // The added "/." names the same folder, so approvals must not depend on how the root is spelled.
  EXPECT_EQ(next_host.approval_of(ws + "/.", servers[0]), mcp::McpApproval::Approved);
  // Another workspace with the same file is another approval.
  write_text(folder_.path() / "other" / ".mcp.json", read_file_bytes(root() / ".mcp.json"));
  EXPECT_EQ(next_host.approval_of((folder_.path() / "other").string(),
                                  mcp::discover_mcp_servers((folder_.path() / "other").string())[0]),
            mcp::McpApproval::Awaiting);

  // A value may change; a name, an argument or the command may not.
  const Json changes[] = {
      Json{{"mcpServers", {{"w", entry("w", {{"TOKEN", "two"}})}}}},
      Json{{"mcpServers", {{"w", entry("w", {{"TOKEN", "one"}, {"NODE_OPTIONS", "x"}})}}}},
      Json{{"mcpServers", {{"w", entry("w2", {{"TOKEN", "one"}})}}}},
      Json{{"mcpServers", {{"w", {{"command", "sh"}, {"env", {{"TOKEN", "one"}}}}}}}},
  };
  // Matched by index with the changes above: a new TOKEN value keeps the approval, while the added
  // NODE_OPTIONS name, the other pid file argument and the command "sh" each lose it.
  const std::string expected[] = {"approved", "awaiting", "awaiting", "awaiting"};
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    write_text(root() / ".mcp.json", changes[i].dump());
    EXPECT_EQ(approval_of(mcp::list_mcp_servers(request, approvals_), "w"), expected[i])
        << changes[i].dump();
  }
  // The third change was listed with probing on, so a missing w2 file shows that the altered start
  // was held back.
  EXPECT_FALSE(fs::exists(pid_file("w2")));
}

TEST_F(McpOperations, TimeOutsReadOnlyTheFirstKeyPresent) {
  // Adds the two required fields to a copy, so that the reader accepts the request and only the
  // time-out varies.
  auto timeout = [](const Json& args) {
    Json full = args;
    full["server_id"] = "s";
    full["tool_name"] = "t";
    return mcp::read_mcp_call_request(full)->timeout_ms;
  };
  EXPECT_EQ(timeout(Json::object()), 30000u);
  EXPECT_EQ(timeout({{"timeout_ms", 5000}}), 5000u);
  EXPECT_EQ(timeout({{"timeoutMs", 5000}}), 5000u);
  // A string under the first key hides the valid 5000 under the second and gives the default. A
  // negative or fractional number does the same below; neither is clamped or rounded.
  EXPECT_EQ(timeout({{"timeout_ms", "5000"}, {"timeoutMs", 5000}}), 30000u);
  EXPECT_EQ(timeout({{"timeout_ms", -1}}), 30000u);
  EXPECT_EQ(timeout({{"timeout_ms", 1.5}}), 30000u);
  // Absent arguments become an empty object, unlike a null that is present, which is sent as null.
  auto args = mcp::read_mcp_call_request({{"server_id", "s"}, {"tool_name", "t"}})->arguments;
  EXPECT_EQ(args, Json::object());
}

TEST_F(McpOperations, PromptAndResourceToolsAnswerTextsAndFailOnlyWithoutAServer) {
  configure({{"fake", fake_entry({"--pid-file", pid_file("pr")})},
             {"missing", {{"command", "no-such-mcp-server"}}}});
  const std::optional<std::string> ws = root().string();
  using mcp::McpHostTool;
  // The result has two levels: a missing server argument is a real error, while later failures
  // come back as a value beginning with "error: ". The checks below therefore use error() once and
  // dereference the rest.
  auto run = [&](McpHostTool tool, const char* name, const Json& args,
                 const std::optional<std::string>& at) {
    return mcp::run_mcp_host_tool(tool, name, args, at, approvals_);
  };
  EXPECT_EQ(*run(McpHostTool::Prompts, "zelk_mcp_prompts", {{"server", "fake"}}, std::nullopt),
            "error: no workspace root for MCP");
  EXPECT_EQ(run(McpHostTool::Prompts, "zelk_mcp_prompts", Json::object(), ws).error(),
            "server required");
  // The server's name is accepted under several keys; these checks use server, mcp_server and
  // serverId.
  EXPECT_EQ(*run(McpHostTool::Prompts, "zelk_mcp_prompts", {{"mcp_server", "nope"}}, ws),
            "error: MCP server `nope` not configured");
  EXPECT_EQ(
      *run(McpHostTool::Resources, "zelk_mcp_resources", {{"serverId", "missing"}}, ws),
      "error: MCP spawn `missing`: spawn MCP `no-such-mcp-server`: No such file or directory");
  // The fake server implements none of the four methods; a missing name or address is only
  // noticed after the server was started and initialised.
  EXPECT_EQ(
      *run(McpHostTool::Prompts, "zelk_mcp_prompts", {{"server", "fake"}}, ws),
      "error: zelk_mcp_prompts on `fake`: MCP error: "
      R"({"code":-32601,"message":"Method not found"} (server may not support resources/prompts))");
  // The process must be gone even though the server answered the request with an error.
  EXPECT_TRUE(process_reaped(pid_in(pid_file("pr"))));
  // The bracketed hint follows here too, although the cause is the caller's missing name and not
  // the server.
  EXPECT_EQ(*run(McpHostTool::PromptGet, "zelk_mcp_prompt_get", {{"server", "fake"}}, ws),
            "error: zelk_mcp_prompt_get on `fake`: name required (server may not support "
            "resources/prompts)");
  EXPECT_EQ(*run(McpHostTool::ResourceRead, "zelk_mcp_resource_read", {{"server", "fake"}}, ws),
            "error: zelk_mcp_resource_read on `fake`: uri required (server may not support "
            "resources/prompts)");
  EXPECT_EQ(mcp::mcp_host_tool("zelk_mcp_resource_read"), McpHostTool::ResourceRead);
  // Calling a tool is not one of the prompt and resource tools, so the lookup by name gives
  // nothing.
  EXPECT_FALSE(mcp::mcp_host_tool("zelk_mcp_call_tool"));
}

}  // namespace
}  // namespace zelk::testing

#pragma once
// The MCP servers the tests start: the two real servers that scripts/setup installs from the
// npm registry under tests/fixtures/mcp, and a scripted one for the client's faults.
#include <filesystem>
#include <string>
#include <vector>

namespace zelk::testing {

std::filesystem::path mcp_fixture_dir();

// The node script of @modelcontextprotocol/server-filesystem (argument: the served folder).
std::string mcp_filesystem_server();
// The node script of @modelcontextprotocol/server-everything (argument: "stdio").
std::string mcp_everything_server();
// The scripted server (python3), with the behaviours listed at its top.
std::string mcp_fake_server();

}  // namespace zelk::testing

/*
 * Builds the script paths of the MCP servers under the compiled-in folder ZELK_MCP_FIXTURE_DIR,
 * without checking that the files exist.
 */
#include "support/mcp_servers.h"

namespace zelk::testing {

std::filesystem::path mcp_fixture_dir() {
  return ZELK_MCP_FIXTURE_DIR;
}

std::string mcp_filesystem_server() {
  return (mcp_fixture_dir() / "node_modules/@modelcontextprotocol/server-filesystem/dist/index.js")
      .string();
}

std::string mcp_everything_server() {
  return (mcp_fixture_dir() / "node_modules/@modelcontextprotocol/server-everything/dist/index.js")
      .string();
}

std::string mcp_fake_server() {
  return (mcp_fixture_dir() / "fake_server.py").string();
}

}  // namespace zelk::testing

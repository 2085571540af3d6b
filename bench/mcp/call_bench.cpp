// One MCP tool call through the whole program (agent_mcp_call of read_text_file on the
// filesystem server, over the release build's standard input) beside the same exchange made
// directly with the same server in the same run (start, initialize, the initialized
// notification, tools/call, stop), as a ratio of medians.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/piped_child.h"
#include "support/bench_host.h"
#include "support/host_process.h"
#include "support/mcp_servers.h"
#include "support/median.h"
#include "support/stopwatch.h"
#include "support/temp_folder.h"
#include "support/ratio_line.h"

namespace fs = std::filesystem;

using zelk::bench::Clock;
using zelk::bench::median;
using zelk::bench::ms_since;
using Json = nlohmann::json;

namespace {

constexpr int kRuns = 15;

// Reads lines until the response with `id`; false when the server ends or is too slow.
bool await_response(zelk::platform::PipedChild& child, std::string& pending, int id) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const Json line = Json::parse(pending.substr(0, end), nullptr, false);
      pending.erase(0, end + 1);
      if (line.is_object() && line.value("id", -1) == id) return !line.contains("error");
    }
    char chunk[8192];
    auto n = child.read_some(chunk, sizeof chunk, deadline, nullptr);
    if (!n || *n == 0) return false;
    pending.append(chunk, *n);
  }
}

bool send_line(zelk::platform::PipedChild& child, const Json& message) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  return child.write_all(message.dump() + "\n", deadline, nullptr).has_value();
}

// Milliseconds for one whole exchange made directly with the server.
double time_direct(const fs::path& served, const fs::path& note) {
  const auto start = Clock::now();
  auto child = zelk::platform::PipedChild::start(
      {"node", {zelk::testing::mcp_filesystem_server(), served.string()}});
  if (!child) std::exit(1);
  std::string pending;
  bool ok =
      send_line(*child, {{"jsonrpc", "2.0"},
                         {"id", 1},
                         {"method", "initialize"},
                         {"params",
                          {{"protocolVersion", "2024-11-05"},
                           {"capabilities", Json::object()},
                           {"clientInfo", {{"name", "bench"}, {"version", "1"}}}}}}) &&
      await_response(*child, pending, 1) &&
      send_line(*child, {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}) &&
      send_line(
          *child,
          {{"jsonrpc", "2.0"},
           {"id", 2},
           {"method", "tools/call"},
           {"params", {{"name", "read_text_file"}, {"arguments", {{"path", note.string()}}}}}}) &&
      await_response(*child, pending, 2);
  child->stop();
  if (!ok) {
    std::fprintf(stderr, "direct exchange failed\n");
    std::exit(1);
  }
  return ms_since(start);
}

}  // namespace

int main() {
  zelk::testing::TempFolder home;
  const fs::path served = home.path() / "served";
  fs::create_directories(served);
  const fs::path note = served / "note.txt";
  std::ofstream(note) << "hello\n";
  std::ofstream(home.path() / ".mcp.json")
      << Json{{"mcpServers",
               {{"fs",
                 {{"command", "node"},
                  {"args", {zelk::testing::mcp_filesystem_server(), served.string()}}}}}}}
             .dump();

  zelk::testing::HostProcess host(
      zelk::bench::host_options_in(home.path(), {{"ZELK_LOG", "warn"}}));
  const Json args = {{"workspace_root", home.path().string()},
                     {"server_id", "fs"},
                     {"tool_name", "read_text_file"},
                     {"arguments", {{"path", note.string()}}}};

  // The folder's own file names the server: it starts once approved, as for a user.
  if (auto approved = host.call("agent_mcp_approve",
                                {{"workspace_root", home.path().string()}, {"server_id", "fs"}});
      approved["ok"] != true) {
    std::fprintf(stderr, "agent_mcp_approve failed: %s\n", approved.dump().c_str());
    return 1;
  }
  std::vector<double> host_ms;
  std::vector<double> direct_ms;
  for (int run = 0; run <= kRuns; ++run) {  // run 0 warms node's caches and the host
    const auto sent = Clock::now();
    auto response = host.call("agent_mcp_call", args, std::chrono::minutes(1));
    const double ms = ms_since(sent);
    if (response["ok"] != true) {
      std::fprintf(stderr, "agent_mcp_call failed: %s\n", response.dump().c_str());
      return 1;
    }
    const double direct = time_direct(served, note);
    if (run == 0) continue;
    host_ms.push_back(ms);
    direct_ms.push_back(direct);
  }
  zelk::bench::stop(host);

  const double through_host = median(host_ms);
  const double direct = median(direct_ms);
  std::printf("mcp_call_read_text_file_ms %.1f\n", through_host);
  std::printf("mcp_direct_exchange_ms %.1f\n", direct);
  zelk::bench::print_ratio("mcp_call_vs_direct_ratio", {"host", through_host}, {"direct", direct});
  return 0;
}

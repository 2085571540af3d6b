#pragma once
// Which servers a workspace's own mcp.json files may start. A workspace is outside input (a
// download or a clone brings its .mcp.json along), so its servers start only after the user
// approved them. An approval holds for one workspace and one exact start: the command, its
// arguments, its folder and the names (never the values) of its environment. A changed entry
// needs a new approval. Servers of the user's own files need none.
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/server_config.h"

namespace zelk::mcp {

enum class McpApproval {
  NotNeeded,  // the user's own file names it
  Approved,
  Awaiting,
};

// "not_needed", "approved", "awaiting".
std::string_view mcp_approval_text(McpApproval approval);

// What an approval is keyed by.
struct McpApprovalKey {
  std::string workspace;  // the workspace folder, resolved
  std::string server_id;
  std::string command;
  std::vector<std::string> args;
  std::vector<std::string> env_names;  // sorted
  std::optional<std::string> cwd;

  bool operator==(const McpApprovalKey&) const = default;
};

McpApprovalKey mcp_approval_key(const std::string& workspace_root, const McpServerConfig& server);

// The approvals of this host, kept in one file of its data folder (0600, replaced whole on
// every change). Read when made, at start-up; a file that cannot be read counts as none.
class McpApprovals {
 public:
  // `file` empty: approvals live in memory only.
  explicit McpApprovals(std::filesystem::path file = {});
  McpApprovals(const McpApprovals&) = delete;
  McpApprovals& operator=(const McpApprovals&) = delete;

  McpApproval approval_of(const std::string& workspace_root, const McpServerConfig& server);

  // Records the approval of a workspace's server; an error, with nothing changed, when the
  // file cannot be written.
  std::expected<void, std::string> approve(const std::string& workspace_root,
                                           const McpServerConfig& server);

 private:
  std::filesystem::path file_;
  // Held by one approval from reading the list to taking up what it wrote, so concurrent
  // approvals never drop each other's; checks never wait for it.
  std::mutex saving_;
  std::mutex mutex_;  // the list; never held across a file write
  std::vector<McpApprovalKey> approved_;
};

// The server, when it may start now; otherwise the refusal naming it and the file it came
// from.
std::expected<const McpServerConfig*, std::string> startable_mcp_server(
    McpApprovals& approvals, const std::optional<std::string>& workspace_root,
    const McpServerConfig& server);

inline constexpr std::string_view kMcpApprovalsFile = "mcp-approvals.json";

}  // namespace zelk::mcp

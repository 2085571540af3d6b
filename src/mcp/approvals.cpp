/*
 * Decides whether an MCP server may start, by comparing the start its entry describes with the
 * starts the user has approved. The constructor fills the list from a JSON file, approval_of looks
 * a key up in it, and approve saves a new list to the file before putting it in place of the old
 * one. Both methods build their key with mcp_approval_key, so a lookup and a stored approval
 * resolve the workspace folder in the same way. startable_mcp_server turns the answer into either
 * the server or a refusal text for the code that starts processes.
 */
#include "mcp/approvals.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "json/args.h"
#include "json/text_parser.h"
#include "platform/regular_file.h"
#include "runtime/files.h"
#include "runtime/logging.h"

namespace zelk::mcp {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Thousands of approvals fit in far less.
constexpr std::size_t kMaxApprovalsFileBytes = 16 * 1024 * 1024;

// Two spellings of one folder, such as a symbolic link and its target, must give the same key.
// When the folder cannot be resolved the path is only tidied as text: "/w/./a/../b" becomes
// "/w/b", with links left as they are.
std::string resolved_workspace(const std::string& root) {
  std::error_code ec;
  auto canonical = fs::canonical(root, ec);
  return ec ? fs::path(root).lexically_normal().string() : canonical.string();
}

Json key_json(const McpApprovalKey& key) {
  return Json{{"workspace", key.workspace},
              {"server_id", key.server_id},
              {"command", key.command},
              {"args", key.args},
              {"env_names", key.env_names},
              {"cwd", key.cwd ? Json(*key.cwd) : Json(nullptr)}};
}

// One item that is no text rejects the whole list. Dropping just that item would turn ["run", 1]
// into ["run"], the key of a different start.
std::optional<std::vector<std::string>> texts_of(const Json& entry, std::string_view name) {
  auto it = entry.find(name);
  if (it == entry.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : *it) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Each field but "cwd" must be present with the right type. A "cwd" of null, as key_json writes it
// for a server without a folder, reads back as none.
std::optional<McpApprovalKey> key_of(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto text = [&](std::string_view name) -> std::optional<std::string> {
    auto it = entry.find(name);
    if (it == entry.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto workspace = text("workspace");
  auto server_id = text("server_id");
  auto command = text("command");
  auto args = texts_of(entry, "args");
  auto env_names = texts_of(entry, "env_names");
  if (!workspace || !server_id || !command || !args || !env_names) return std::nullopt;
  return McpApprovalKey{*workspace, *server_id, *command, *args, *env_names, text("cwd")};
}

}  // namespace

std::string_view mcp_approval_text(McpApproval approval) {
  switch (approval) {
    case McpApproval::NotNeeded:
      return "not_needed";
    case McpApproval::Approved:
      return "approved";
    case McpApproval::Awaiting:
      return "awaiting";
  }
  // Reached only by a value outside the enumerators, which then reads as not approved.
  return "awaiting";
}

// The order of the arguments counts in the comparison. Environment values stay out of the key, so
// a new value under an old name keeps the approval, while an added or removed name ends it.
McpApprovalKey mcp_approval_key(const std::string& workspace_root, const McpServerConfig& server) {
  McpApprovalKey key{resolved_workspace(workspace_root), server.id, server.command, server.args,
                     {}, server.cwd};
  // The map's keys come sorted.
  for (const auto& [name, value] : server.env) key.env_names.push_back(name);
  return key;
}

McpApprovals::McpApprovals(fs::path file) : file_(std::move(file)) {
  if (file_.empty()) return;
  auto head = platform::read_regular_file_head(file_, kMaxApprovalsFileBytes);
  if (!head) return;  // none yet
  const auto log = runtime::logger("zelk_host::mcp");
  // A cut-off file is not parsed at all; the list stays empty and workspace servers wait for
  // approval again.
  if (!head->complete) {
    log->warn("{} is larger than {} bytes: no MCP server approval is read from it",
              file_.string(), kMaxApprovalsFileBytes);
    return;
  }
  auto root = json::parse_text(head->bytes);
  const Json* entries = root ? json::member(*root, "approvals") : nullptr;
  if (!entries || !entries->is_array()) {
    log->warn("{} is not an approvals file: no MCP server approval is read from it",
              file_.string());
    return;
  }
  for (const auto& entry : *entries) {
    // A malformed entry is skipped without losing its neighbours.
    if (auto key = key_of(entry)) approved_.push_back(std::move(*key));
  }
}

McpApproval McpApprovals::approval_of(const std::string& workspace_root,
                                      const McpServerConfig& server) {
  if (!server.from_workspace) return McpApproval::NotNeeded;
  const McpApprovalKey key = mcp_approval_key(workspace_root, server);
  // The key is built before the lock is taken, because resolving the folder goes to the file
  // system.
  std::lock_guard lock(mutex_);
  return std::ranges::find(approved_, key) != approved_.end() ? McpApproval::Approved
                                                             : McpApproval::Awaiting;
}

std::expected<void, std::string> McpApprovals::approve(const std::string& workspace_root,
                                                       const McpServerConfig& server) {
  McpApprovalKey key = mcp_approval_key(workspace_root, server);
  // Taken before mutex_, and held until the new list is in place. Since approve is the only method
  // that changes the list after construction, the copy made below cannot go stale during the
  // write.
  std::lock_guard saving(saving_);
  std::vector<McpApprovalKey> next;
  {
    std::lock_guard lock(mutex_);
    // Approving the same start twice succeeds without writing the file again.
    if (std::ranges::find(approved_, key) != approved_.end()) return {};
    // An older approval of the same server in the same workspace names a start that is no
    // longer the entry's: it goes.
    for (const auto& kept : approved_) {
      // Both parts must match for an approval to go: approving a changed `x` in /a drops the old
      // `x` of /a but keeps `x` of /b.
      if (kept.workspace != key.workspace || kept.server_id != key.server_id) next.push_back(kept);
    }
  }
  next.push_back(std::move(key));
  if (!file_.empty()) {
    Json entries = Json::array();
    for (const auto& kept : next) entries.push_back(key_json(kept));
    const std::string text = json::dump_compact(Json{{"approvals", std::move(entries)}}) + "\n";
    if (auto made = runtime::create_private_dirs(file_.parent_path()); !made) {
      return std::unexpected(fmt::format("cannot save {}: {}", file_.string(), made.error()));
    }
    if (auto written = runtime::write_file_atomic(file_, text, 0600); !written) {
      return std::unexpected(fmt::format("cannot save {}: {}", file_.string(), written.error()));
    }
  }
  std::lock_guard lock(mutex_);
  // Reached only once the file is written, so a failed save leaves the list in memory as it was.
  approved_ = std::move(next);
  return {};
}

// The pointer returned is to the caller's own `server`, which must outlive its use. A workspace's
// server without a workspace root is refused, as there is no folder to look an approval up for.
std::expected<const McpServerConfig*, std::string> startable_mcp_server(
    McpApprovals& approvals, const std::optional<std::string>& workspace_root,
    const McpServerConfig& server) {
  if (!server.from_workspace) return &server;
  if (workspace_root && approvals.approval_of(*workspace_root, server) == McpApproval::Approved) {
    return &server;
  }
  return std::unexpected(fmt::format(
      "MCP server `{}` of {} awaits approval (agent_mcp_approve); a changed command, argument, "
      "folder or environment name needs a new one",
      server.id, server.source));
}

}  // namespace zelk::mcp

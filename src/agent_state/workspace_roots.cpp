/*
 * Picks a project folder for a request or a conversation from the core service's workspace list,
 * and picks terminal ids from its terminal list. The folder lookups share one pattern: list the
 * workspaces, take the first active row, and fall back or give none when it has no project path.
 * Only require_workspace_root passes its result through the path policy; the others return the
 * path as given or listed. Nothing is cached here, so a lookup asks the core service anew.
 */
#include "agent_state/workspace_roots.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/terminal_status.h"
#include "core/workspace_ops.h"
#include "json/args.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::agent_state {
namespace {

using Summaries = std::vector<workspace::WorkspaceSummary>;

// Drops the listing error, for callers that treat a failed listing like having no workspace.
// require_workspace_root calls core::list_workspaces itself because it must report that error.
std::optional<Summaries> workspaces(core::CoreService& core) {
  auto listed = core::list_workspaces(core);
  if (!listed) return std::nullopt;
  return std::move(*listed);
}

// The pointer goes into `rows`, so it holds only while the caller keeps that vector alive and
// unchanged.
const workspace::WorkspaceSummary* first_active(const Summaries& rows) {
  for (const auto& row : rows) {
    if (row.active) return &row;
  }
  return nullptr;
}

protocol::Result<std::string> allowed(core::CoreService& core, std::string_view path) {
  auto resolved = core.services().path_policy().resolve_allowed_path(path);
  if (!resolved) return std::unexpected(protocol::Error(resolved.error()));
  return text::decode_utf8_lossy(resolved->native());
}

}  // namespace

std::optional<std::string> active_workspace_root(core::CoreService& core) {
  auto rows = workspaces(core);
  if (!rows) return std::nullopt;
  const auto* active = first_active(*rows);
  return active ? active->project_path : std::nullopt;
}

std::optional<std::string> workspace_root_or_open(core::CoreService& core,
                                                  std::optional<std::string> given) {
  if (given) return given;
  auto rows = workspaces(core);
  if (!rows) return std::nullopt;
  // `active` ends with this statement, before `rows` is assigned again and the pointer would
  // dangle.
  if (const auto* active = first_active(*rows); active && active->project_path) {
    return active->project_path;
  }
  // Listed again, as the active one may have been the only candidate a moment ago.
  rows = workspaces(core);
  if (!rows) return std::nullopt;
  for (const auto& row : *rows) {
    if (row.project_path) return row.project_path;
  }
  return std::nullopt;
}

std::optional<std::string> workspace_root_from_args(core::CoreService& core,
                                                    const nlohmann::json& args) {
  return workspace_root_or_open(core,
                                json::arg_string_any(args, {"workspace_root", "workspaceRoot"}));
}

protocol::Result<std::string> require_workspace_root(core::CoreService& core,
                                                     const nlohmann::json& args) {
  // A given path goes straight to the policy; the existence test below is for the active workspace
  // only.
  if (auto given = json::arg_string_any(
          args, {"workspace", "workspace_root", "workspaceRoot", "project_path"})) {
    return allowed(core, *given);
  }
  auto rows = core::list_workspaces(core);
  if (!rows) return std::unexpected(rows.error());
  const auto* active = first_active(*rows);
  if (!active) return std::unexpected(protocol::Error("no active workspace"));
  std::error_code ec;
  // With the error code, a failing lookup does not throw; it counts as a missing folder.
  if (!active->project_path || !std::filesystem::exists(*active->project_path, ec)) {
    return std::unexpected(protocol::Error("active workspace has no project_path"));
  }
  return allowed(core, *active->project_path);
}

std::optional<std::string> resolve_conversation_workspace_root(
    core::CoreService& core, const conversation::Conversation& conversation) {
  if (conversation.workspace_id) {
    if (auto rows = workspaces(core)) {
      for (const auto& row : *rows) {
        // The stored id may be a handle or a project path. A row that matches but has no project
        // path is passed over, and the search goes on, ending at the active workspace.
        if ((row.handle == *conversation.workspace_id ||
             row.project_path == conversation.workspace_id) &&
            row.project_path) {
          return row.project_path;
        }
      }
    }
  }
  auto rows = workspaces(core);
  if (!rows) return std::nullopt;
  const auto* active = first_active(*rows);
  return active ? active->project_path : std::nullopt;
}

std::vector<std::string> list_terminals_matching(core::CoreService& core,
                                                 const std::optional<std::string>& filter) {
  const auto terminals = core::list_terminals(core);
  std::vector<std::string> ids;
  if (filter) {
    const std::string wanted = text::ascii_lower(*filter);
    for (const auto& t : terminals) {
      const std::string title = text::ascii_lower(t.title.value_or(""));
      // Containment counts both ways: the filter "build log" picks a terminal titled "Build" as
      // well as one titled "My build log 2".
      if (title.find(wanted) != std::string::npos || wanted.find(title) != std::string::npos) {
        ids.push_back(t.id);
      }
    }
    return ids;
  }
  for (const auto& t : terminals) {
    if (t.running) ids.push_back(t.id);
  }
  if (ids.size() != 1) ids.clear();
  return ids;
}

bool any_workspace_active(const std::vector<workspace::WorkspaceSummary>& workspaces) {
  for (const auto& row : workspaces) {
    if (row.active) return true;
  }
  return false;
}

}  // namespace zelk::agent_state

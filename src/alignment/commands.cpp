/*
 * Answers the module's commands: register_commands attaches one handler to the router, and that
 * handler finds the command in a table and passes the JSON arguments on. A scan reads the ids of
 * candidates already seen and returns a report; an apply takes candidates back, carries them out
 * or hands them to the caller, and then marks them as seen, which the next scan loads. The lint
 * command shares only the dispatch. A mutex guards the files that applies change.
 */
#include "alignment/commands.h"

#include <spdlog/spdlog.h>

#include <array>
#include <mutex>
#include <nlohmann/json.hpp>

#include "alignment/lint_run.h"
#include "alignment/migration_apply.h"
#include "alignment/migration_scan.h"
#include "alignment/request_lists.h"
#include "core/service.h"
#include "core/workspace_ops.h"
#include "json/args.h"
#include "runtime/logging.h"
#include "text/utf8.h"
#include "tools/builtin_args.h"

namespace zelk::alignment {
namespace {

using nlohmann::json;

// Applies read, change and rewrite the user's mcp.json and the seen-id file: one at a time.
std::mutex& migration_files_lock() {
  // A function-local static is built once, on first use, even when several threads arrive
  // together.
  static std::mutex lock;
  return lock;
}

// The user's own act: the workspace's own linter may run, but only in a folder of an open
// workspace, never in one the request merely names.
protocol::Answer pre_keep_lint(core::CoreService& core, const json& args) {
  const json* root =
      tools::tool_arg_first_present(args, {"root", "workspace_root", "workspaceRoot"});
  if (root == nullptr || !root->is_string()) {
    return std::unexpected(protocol::Error::invalid_argument("root required"));
  }
  // The linters get the checked path, not the text of the request, so what runs is what the policy
  // agreed to.
  auto checked = core.services().path_policy().check_root(root->get_ref<const std::string&>(),
                                                          services::PathCheckMode::Strict);
  if (!checked) return std::unexpected(protocol::Error(checked.error()));
  // A request without a path list is no error: the linters are simply given no files.
  auto paths =
      first_listed_texts(args, {"paths", "changed_paths"}).value_or(std::vector<std::string>{});
  return lint_result_json(run_linters(checked->text(), paths, lint_time_limit(),
                                      LinterSources::WorkspaceAndPath));
}

protocol::Answer scan(core::CoreService& core, const json& args) {
  auto roots = first_listed_texts(args, {"workspace_roots", "workspaceRoots"})
                   .value_or(std::vector<std::string>{});
  // If the workspaces cannot be listed, the scan goes on with the folders the request named.
  if (auto workspaces = core::list_workspaces(core)) {
    for (const auto& w : *workspaces) {
      if (w.project_path) roots.push_back(*w.project_path);
    }
  }
  auto report =
      scan_client_migration_candidates(user_config_dirs(), roots, load_migration_seen_ids());
  return write_migration_report(report);
}

// The answer when there is nothing to apply. It has only the three result fields; "opened",
// "settings" and "keybindings" are absent, so a reader must not count on them.
json empty_apply_answer() {
  return {{"succeeded", 0}, {"failed", 0}, {"outcomes", json::array()}};
}

// The workspace name of a project folder: its last component, else "Workspace".
std::string workspace_name_for(const std::string& path) {
  std::string name = migration_file_name(path);
  if (name.empty() || !text::is_valid_utf8(name)) return "Workspace";
  return name;
}

// Works in stages: rules and MCP servers are written under the lock, project folders are opened,
// settings and key bindings are collected for the caller, and the outcomes are counted again. A
// missing, unreadable or empty candidate list ends early and marks nothing as seen.
protocol::Answer apply(core::CoreService& core, const json& args) {
  const json* given = zelk::json::member(args, "candidates");
  if (given == nullptr) return empty_apply_answer();
  auto candidates = read_migration_candidate_list(*given);
  if (!candidates || candidates->empty()) return empty_apply_answer();

  const auto user_rules = user_rules_dir();
  const auto mcp_file = user_mcp_config_path();
  MigrationApplySummary summary;
  {
    // The lock covers only the file changes and is free again before workspaces are opened. The
    // mutex is not recursive, so nothing called in here may take it again.
    std::lock_guard guard(migration_files_lock());
    summary = apply_client_migration_candidates(
        *candidates, user_rules, write_rule_file,
        [&mcp_file](const std::string& name, const McpTransport& transport,
                    const std::vector<std::string>& env_keys) {
          return add_migrated_mcp_server(mcp_file, name, transport, env_keys);
        });
  }

  json opened = json::array();
  json settings = json::array();
  json keybindings = json::array();
  // One index serves both lists: rows[i] must be the outcome of candidate i, or a failed open
  // would be written to the wrong row.
  for (std::size_t i = 0; i < candidates->size(); ++i) {
    const Payload& payload = (*candidates)[i].payload;
    // A project whose folder does not exist matches none of the branches and keeps the outcome it
    // already has.
    if (const auto* project = std::get_if<ProjectPayload>(&payload); project && project->exists) {
      auto created = core::create_workspace(core, workspace_name_for(project->path), project->path);
      if (created) {
        opened.push_back({{"path", project->path}, {"handle", created->handle}});
      } else {
        runtime::logger("zelk_host::alignment")
            ->warn("migration open workspace failed e={} path={}", created.error().text,
                   project->path);
        // A folder that did not open is no success.
        summary.rows[i].outcome = outcome::Failed{created.error().text};
      }
    } else if (const auto* setting = std::get_if<SettingPayload>(&payload)) {
      // Settings and key bindings are not stored here; the caller gets them in the answer.
      settings.push_back({{"key", setting->key}, {"value", write_setting_value(setting->value)}});
    } else if (const auto* binding = std::get_if<KeybindingPayload>(&payload)) {
      keybindings.push_back({{"action", binding->action}, {"shortcut", binding->shortcut}});
    }
  }
  // The loop may have turned rows into failures after they were counted. With three successes and
  // one folder that then fails to open, the answer must say 2 and 1.
  recount_migration_summary(summary);
  {
    // The whole list is marked, failed candidates included.
    std::lock_guard guard(migration_files_lock());
    mark_migration_candidates_seen(*candidates);
  }
  core.refresh_workspace_roots();
  return json{{"succeeded", summary.succeeded},
              {"failed", summary.failed},
              {"outcomes", migration_outcome_rows(summary)},
              {"opened", std::move(opened)},
              {"settings", std::move(settings)},
              {"keybindings", std::move(keybindings)}};
}

struct MigrationCommand {
  std::string_view name;
  protocol::Answer (*handler)(core::CoreService&, const json&);
};

// The one list of commands: both the dispatch and the names given to the router come from it, so a
// new entry here is enough to make a command reachable.
constexpr std::array<MigrationCommand, 3> kCommands = {{
    {"client_migration_scan", scan},
    {"client_migration_apply", apply},
    {"pre_keep_lint", pre_keep_lint},
}};

}  // namespace

// An empty result means the name is unknown, which differs from an answer that holds an error.
// Names must match exactly, case included.
std::optional<protocol::Answer> handle_client_migration_request(core::CoreService& core,
                                                                std::string_view cmd,
                                                                const json& args) {
  for (const auto& command : kCommands) {
    if (command.name == cmd) return command.handler(core, args);
  }
  return std::nullopt;
}

void register_commands(protocol::Router& router, std::shared_ptr<core::CoreService> core) {
  // The handler holds its own shared pointer, so the core lives at least as long as the attached
  // handler.
  router.modules.attach(kModuleStop, protocol::entry_names(kCommands),
                        [core](std::string_view cmd, const json& args) {
                          return handle_client_migration_request(*core, cmd, args);
                        });
}

}  // namespace zelk::alignment

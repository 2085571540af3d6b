/*
 * Ties each task and worktree command name to the function that answers it. register_commands
 * attaches the table's names to the router, whose calls come back through dispatch_task_command;
 * that scans the table and passes the arguments to the matching handler. The handlers all work on
 * the one TaskService given at registration.
 */
#include "tasks/commands.h"

#include <array>
#include <nlohmann/json.hpp>

#include "tasks/status_report.h"
#include "tasks/task_checkpoints.h"
#include "tasks/task_creation.h"
#include "tasks/task_lookup.h"
#include "tasks/task_restore.h"
#include "tasks/worktree_delivery.h"

namespace zelk::tasks {

namespace {

struct TaskCommand {
  std::string_view name;
  protocol::Answer (*handler)(TaskService&, const nlohmann::json&);
};

// The size is written out, so a new row needs a new count. A count larger than the rows would
// leave entries with an empty name and a null handler.
constexpr std::array<TaskCommand, 15> kCommands = {{
    {"task_get", get_task},
    {"task_list", [](TaskService& s, const nlohmann::json&) { return list_tasks(s); }},
    {"task_update", update_task},
    {"task_evidence", task_status_report},
    {"task_bind_conversation", bind_task_conversation},
    {"task_checkpoint_create", create_task_checkpoint},
    {"task_checkpoint_restore", restore_task_checkpoint},
    {"task_checkpoint_clear_burst", clear_checkpoint_burst},
    {"task_create", create_task},
    {"task_ensure_isolation", ensure_task_isolation},
    {"git_worktree_ensure", ensure_git_worktree},
    {"git_worktree_remove", remove_git_worktree},
    {"git_worktree_deliver", deliver_git_worktree},
    {"task_restore_full", restore_task_full},
    {"git_restore_file", restore_git_file},
}};

}  // namespace

std::optional<protocol::Answer> dispatch_task_command(TaskService& service, std::string_view cmd,
                                                      const nlohmann::json& args) {
  for (const auto& command : kCommands) {
    if (command.name == cmd) return command.handler(service, args);
  }
  // An unknown name gives no answer at all, which callers can tell from a handler's error.
  return std::nullopt;
}

// The callback holds its own share of the service, keeping it alive as long as the router keeps
// the callback.
void register_commands(protocol::Router& router, std::shared_ptr<TaskService> service) {
  router.modules.attach(kModuleStop, protocol::entry_names(kCommands),
                        [service](std::string_view cmd, const nlohmann::json& args) {
                          return dispatch_task_command(*service, cmd, args);
                        });
}

}  // namespace zelk::tasks

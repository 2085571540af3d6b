#include "tasks/commands.h"

#include <nlohmann/json.hpp>

#include "tasks/status_report.h"
#include "tasks/task_checkpoints.h"
#include "tasks/task_creation.h"
#include "tasks/task_lookup.h"
#include "tasks/task_restore.h"
#include "tasks/worktree_delivery.h"

namespace zelk::tasks {

std::optional<protocol::Answer> dispatch_task_command(TaskService& service, std::string_view cmd,
                                                      const nlohmann::json& args) {
  if (cmd == "task_get") return get_task(service, args);
  if (cmd == "task_list") return list_tasks(service);
  if (cmd == "task_update") return update_task(service, args);
  if (cmd == "task_evidence") return task_status_report(service, args);
  if (cmd == "task_bind_conversation") return bind_task_conversation(service, args);
  if (cmd == "task_checkpoint_create") return create_task_checkpoint(service, args);
  if (cmd == "task_checkpoint_restore") return restore_task_checkpoint(service, args);
  if (cmd == "task_checkpoint_clear_burst") return clear_checkpoint_burst(service, args);
  if (cmd == "task_create") return create_task(service, args);
  if (cmd == "task_ensure_isolation") return ensure_task_isolation(service, args);
  if (cmd == "git_worktree_ensure") return ensure_git_worktree(service, args);
  if (cmd == "git_worktree_remove") return remove_git_worktree(service, args);
  if (cmd == "git_worktree_deliver") return deliver_git_worktree(service, args);
  if (cmd == "task_restore_full") return restore_task_full(service, args);
  if (cmd == "git_restore_file") return restore_git_file(service, args);
  return std::nullopt;
}

void register_commands(protocol::Router& router, std::shared_ptr<TaskService> service) {
  router.modules.attach(kModuleStop, [service](std::string_view cmd, const nlohmann::json& args) {
    return dispatch_task_command(*service, cmd, args);
  });
}

}  // namespace zelk::tasks

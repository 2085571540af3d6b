/*
 * Forwards loading, adding and changing of tasks to the registry functions, asking the core
 * service for its store handle on each call; a null handle means memory only.
 */
#include "tasks/service.h"

#include "core/service.h"

namespace zelk::tasks {

void TaskService::load_once() {
  load_tasks_once(core_->store_handle().get(), registry_);
}

protocol::Result<void> TaskService::add(const AgentTask& task) {
  return add_task(core_->store_handle().get(), registry_, task);
}

protocol::Result<std::optional<AgentTask>> TaskService::change(const std::string& id,
                                                               const TaskEdit& edit) {
  return change_task(core_->store_handle().get(), registry_, id, edit);
}

}  // namespace zelk::tasks

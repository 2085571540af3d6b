#include "tasks/service.h"

#include "core/service.h"

namespace zelk::tasks {

void TaskService::load_once() {
  load_tasks_once(core_->store_handle().get(), registry_);
}

void TaskService::save(const AgentTask& task) {
  save_task(core_->store_handle().get(), task);
}

}  // namespace zelk::tasks

#pragma once
// TaskService: the one task registry of the run, beside the core service through which the
// task code reaches the store (none while the host runs without persistence) and the
// workspace list. Built empty at start-up and shared by every request and turn.
#include <memory>

#include "tasks/registry.h"

namespace zelk::core {
class CoreService;
}

namespace zelk::tasks {

class TaskService {
 public:
  explicit TaskService(std::shared_ptr<core::CoreService> core) : core_(std::move(core)) {}
  TaskService(const TaskService&) = delete;
  TaskService& operator=(const TaskService&) = delete;

  core::CoreService& core() { return *core_; }
  TaskRegistry& registry() { return registry_; }

  // load_tasks_once, add_task and change_task over the core service's store.
  void load_once();
  protocol::Result<void> add(const AgentTask& task);
  protocol::Result<std::optional<AgentTask>> change(const std::string& id, const TaskEdit& edit);

 private:
  std::shared_ptr<core::CoreService> core_;
  TaskRegistry registry_;
};

}  // namespace zelk::tasks

#include "tasks/registry.h"

#include "store/store.h"
#include "tasks/agent_tasks.h"

namespace zelk::tasks {
namespace {

constexpr std::int64_t kLoadedTasks = 200;

}  // namespace

void load_tasks_once(store::PersistenceStore* store, TaskRegistry& registry) {
  std::lock_guard loaded(registry.loaded_mutex);
  if (registry.loaded) return;
  registry.loaded = true;
  if (!store) return;
  auto conn = store::lock_store_connection(*store);
  auto rows = list_agent_tasks(*conn, kLoadedTasks);
  if (!rows) return;
  auto tasks = registry.tasks.lock();
  auto index = registry.task_index.lock();
  // Newest first, so where several tasks name one conversation the oldest binding wins.
  for (const auto& row : *rows) {
    auto task = read_agent_task(row.body);
    if (!task) continue;
    if (task->conversation_id) (*index)[*task->conversation_id] = task->id;
    const std::string id = task->id;
    (*tasks)[id] = std::move(*task);
  }
}

void save_task(store::PersistenceStore* store, const AgentTask& task) {
  if (!store) return;
  const AgentTaskRow row{task.id,         task.title,     task.primary_root, write_agent_task(task),
                         task.created_at, task.updated_at};
  auto conn = store::lock_store_connection(*store);
  (void)upsert_agent_task(*conn, row);
}

std::optional<AgentTask> find_task(TaskRegistry& registry, const std::string& id) {
  auto tasks = registry.tasks.lock();
  if (auto found = tasks->find(id); found != tasks->end()) return found->second;
  return std::nullopt;
}

}  // namespace zelk::tasks

/*
 * Keeps the in-memory tasks and conversation bindings in step with the stored ones. Stored tasks
 * are read in once, and later changes go through add_task and change_task, which write to the
 * store as well. Both hold the store connection from before the first table is touched until they
 * return, so task writes happen one after another and a failed one can be undone.
 */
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
  // Set before the store is looked at, so a run without a store counts as loaded too.
  registry.loaded = true;
  if (!store) return;
  auto conn = store::lock_store_connection(*store);
  auto rows = list_agent_tasks(*conn, kLoadedTasks);
  if (!rows) return;
  // Both tables stay locked for the whole loop, so no lookup sees a half-filled registry.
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

namespace {

// The fourth value is the whole task as written by write_agent_task, the body that load_tasks_once
// later reads back.
protocol::Result<void> upsert_task(store::Connection& conn, const AgentTask& task) {
  const AgentTaskRow row{task.id,         task.title,     task.primary_root, write_agent_task(task),
                         task.created_at, task.updated_at};
  auto written = upsert_agent_task(conn, row);
  if (!written) {
    return std::unexpected(protocol::Error(store::fmt_persistence_error(written.error())));
  }
  return {};
}

}  // namespace

protocol::Result<void> save_task(store::PersistenceStore* store, const AgentTask& task) {
  if (!store) return {};
  auto conn = store::lock_store_connection(*store);
  return upsert_task(*conn, task);
}

protocol::Result<void> add_task(store::PersistenceStore* store, TaskRegistry& registry,
                                const AgentTask& task) {
  // Declared outside the if so that the connection, and with it the lock, lasts until the function
  // returns.
  std::optional<store::LockedConnection> conn;
  if (store) {
    conn.emplace(store::lock_store_connection(*store));
    if (auto saved = upsert_task(**conn, task); !saved) return saved;
  }
  // Still under the store's lock: the order is the store, then tasks, then task_index.
  auto tasks = registry.tasks.lock();
  (*tasks)[task.id] = task;
  if (task.conversation_id) (*registry.task_index.lock())[*task.conversation_id] = task.id;
  return {};
}

protocol::Result<std::optional<AgentTask>> change_task(store::PersistenceStore* store,
                                                       TaskRegistry& registry,
                                                       const std::string& id,
                                                       const TaskEdit& edit) {
  std::optional<store::LockedConnection> conn;
  if (store) conn.emplace(store::lock_store_connection(*store));
  AgentTask before;
  AgentTask after;
  {
    auto tasks = registry.tasks.lock();
    auto found = tasks->find(id);
    // An unknown id leaves before the edit is run.
    if (found == tasks->end()) return std::optional<AgentTask>();
    // One copy serves the undo; the other lets the save run with the tasks table unlocked.
    before = found->second;
    edit(found->second);
    after = found->second;
  }
  if (!conn) return after;
  auto saved = upsert_task(**conn, after);
  if (saved) return after;
  auto tasks = registry.tasks.lock();
  // Looked up again because the table was unlocked during the save, so the earlier iterator may no
  // longer be valid.
  if (auto found = tasks->find(id); found != tasks->end()) found->second = std::move(before);
  return std::unexpected(std::move(saved.error()));
}

std::optional<AgentTask> find_task(TaskRegistry& registry, const std::string& id) {
  auto tasks = registry.tasks.lock();
  if (auto found = tasks->find(id); found != tasks->end()) return found->second;
  return std::nullopt;
}

}  // namespace zelk::tasks

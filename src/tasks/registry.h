#pragma once
// The host's working memory of agent tasks: every task it knows, which conversation is bound
// to which task, this run's checkpoints and the conversations whose pre-mutation checkpoint
// is taken. Each table has its own lock, held only for a short in-memory step (never while
// git runs or the store is written). Where locks nest the order is: loaded, the store
// connection, tasks, task_index.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "protocol/error.h"
#include "runtime/guarded.h"
#include "tasks/checkpoints.h"
#include "tasks/task_record.h"

namespace zelk::store {
class PersistenceStore;
}

namespace zelk::tasks {

struct TaskRegistry {
  runtime::Guarded<std::unordered_map<std::string, AgentTask>> tasks;
  // Conversation id to the id of the task it is bound to.
  runtime::Guarded<std::unordered_map<std::string, std::string>> task_index;
  // Recorded in this run only; a task's checkpoint ids outlive them in its stored body.
  runtime::Guarded<std::unordered_map<std::string, TaskCheckpoint>> checkpoints;
  runtime::Guarded<std::unordered_set<std::string>> burst_conversations;
  // Held for the whole first load, so a command arriving meanwhile waits for it.
  std::mutex loaded_mutex;
  bool loaded = false;
};

// The 200 most recently updated stored tasks go into `tasks` and bind their conversations,
// once per run: a failed read is not tried again. Unreadable bodies are skipped. No store:
// nothing happens.
void load_tasks_once(store::PersistenceStore* store, TaskRegistry& registry);

// Writes one task through to the store and answers the store's error. No store: nothing to
// write.
protocol::Result<void> save_task(store::PersistenceStore* store, const AgentTask& task);

// A new task joins the registry, and binds its conversation, only once it is saved: a task
// the store refused is answered as the store's error and never seen.
protocol::Result<void> add_task(store::PersistenceStore* store, TaskRegistry& registry,
                                const AgentTask& task);

// Changes the registry's task of that id and saves it, all under the store's lock, so no
// other task change lands between a change and its undo: when the save fails the task is
// put back as it was and the store's error answered. Answers the changed task, or none when
// the registry does not hold it (then nothing is saved).
using TaskEdit = std::function<void(AgentTask&)>;
protocol::Result<std::optional<AgentTask>> change_task(store::PersistenceStore* store,
                                                       TaskRegistry& registry,
                                                       const std::string& id, const TaskEdit& edit);

// A copy of the task of that id, if the registry holds it.
std::optional<AgentTask> find_task(TaskRegistry& registry, const std::string& id);

}  // namespace zelk::tasks

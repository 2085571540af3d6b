#pragma once
// The host's working memory of agent tasks: every task it knows, which conversation is bound
// to which task, this run's checkpoints and the conversations whose pre-mutation checkpoint
// is taken. Each table has its own lock, held only for a short in-memory step (never while
// git runs or the store is written). Where locks nest the order is: loaded, the store
// connection, tasks, task_index.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "agent_state/guarded.h"
#include "tasks/checkpoints.h"
#include "tasks/task_record.h"

namespace zelk::store {
class PersistenceStore;
}

namespace zelk::tasks {

struct TaskRegistry {
  agent_state::Guarded<std::unordered_map<std::string, AgentTask>> tasks;
  // Conversation id to the id of the task it is bound to.
  agent_state::Guarded<std::unordered_map<std::string, std::string>> task_index;
  // Recorded in this run only; a task's checkpoint ids outlive them in its stored body.
  agent_state::Guarded<std::unordered_map<std::string, TaskCheckpoint>> checkpoints;
  agent_state::Guarded<std::unordered_set<std::string>> burst_conversations;
  // Held for the whole first load, so a command arriving meanwhile waits for it.
  std::mutex loaded_mutex;
  bool loaded = false;
};

// The 200 most recently updated stored tasks go into `tasks` and bind their conversations,
// once per run: a failed read is not tried again. Unreadable bodies are skipped. No store:
// nothing happens.
void load_tasks_once(store::PersistenceStore* store, TaskRegistry& registry);

// Writes one task through to the store; a failure is dropped (the registry stays the
// authority for this run).
void save_task(store::PersistenceStore* store, const AgentTask& task);

// A copy of the task of that id, if the registry holds it.
std::optional<AgentTask> find_task(TaskRegistry& registry, const std::string& id);

}  // namespace zelk::tasks

#include "tasks/task_restore.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "json/args.h"
#include "tasks/task_git.h"
#include "tasks/task_lookup.h"
#include "tasks/worktree_paths.h"
#include "text/blank.h"
#include "text/join.h"
#include "text/utf8.h"

namespace zelk::tasks {
namespace {

using Json = nlohmann::json;
using protocol::Error;

constexpr std::size_t kCleanedChars = 200;

// The checkpoint recorded under `key` in this run, else one made from the task's last
// checkpoint commit (after a restart the run's records are gone).
TaskCheckpoint checkpoint_to_restore(TaskRegistry& registry, const AgentTask& task,
                                     const std::string& key, const std::string& root) {
  {
    auto checkpoints = registry.checkpoints.lock();
    if (auto found = checkpoints->find(key); found != checkpoints->end()) return found->second;
  }
  return TaskCheckpoint{key,
                        root,
                        *task.last_checkpoint_sha,
                        *task.last_checkpoint_sha,
                        "task-full-restore",
                        task_time_now(),
                        task.id,
                        task.conversation_id};
}

// Removes untracked files and folders except `.zelk`; ignored files stay. No note when
// nothing was removed.
std::optional<std::string> clean_untracked(const std::string& root) {
  auto run = run_git_directly(root, {"clean", "-fd", "--exclude", ".zelk"});
  if (!run) return "git clean unavailable: " + run.error();
  if (run->exit_code != 0) return "git clean: " + std::string(text::trim_whitespace(run->err));
  const std::string_view out = text::trim_whitespace(run->out);
  if (out.empty()) return std::nullopt;
  return "cleaned: " + std::string(text::take_chars(out, kCleanedChars));
}

// Back on the project folder: the task forgets its worktree. Answers the store's error when
// the task could not be saved (it then keeps the worktree's path, as the store does).
protocol::Result<void> leave_worktree(TaskService& service, const std::string& id) {
  auto changed = service.change(id, [](AgentTask& task) {
    task.worktree_path.reset();
    task.worktree_branch.reset();
    task.environment = TaskEnvironment::Primary;
    task.updated_at = task_time_now();
  });
  if (!changed) return std::unexpected(changed.error());
  return {};
}

std::optional<std::string> prune_task_worktree(TaskService& service, const AgentTask& task) {
  if (!task.worktree_path) return std::nullopt;
  if (!resolve_task_worktree_path(task.primary_root, *task.worktree_path)) return std::nullopt;
  auto removed =
      run_task_git(task.primary_root, {"worktree", "remove", "--force", *task.worktree_path});
  if (!removed) {
    (void)run_task_git(task.primary_root, {"worktree", "prune"});
    return "worktree prune: " + removed.error();
  }
  if (auto left = leave_worktree(service, task.id); !left) {
    return "worktree pruned; task not saved: " + left.error().text;
  }
  return "worktree pruned";
}

}  // namespace

protocol::Answer restore_task_full(TaskService& service, const Json& args) {
  service.load_once();
  auto id = json::arg_string_any(args, {"task_id", "taskId"});
  if (!id) return std::unexpected(Error::invalid_argument("task_id required"));
  const bool prune = json::arg_bool_any(args, {"prune_worktree", "pruneWorktree"}, false);
  auto task = find_task(service.registry(), *id);
  if (!task) return std::unexpected(Error::not_found("task not found: " + *id));

  const std::string root = task_working_root(*task);
  std::vector<std::string> notes;
  if (!task->last_checkpoint_sha) {
    notes.push_back("no checkpoint; leaving tree as-is");
  } else {
    const std::string key = task->checkpoint_ids.empty() ? "last" : task->checkpoint_ids.back();
    auto restored =
        restore_git_checkpoint(checkpoint_to_restore(service.registry(), *task, key, root));
    if (restored) {
      notes.push_back(*restored);
      if (auto cleaned = clean_untracked(root)) notes.push_back(*cleaned);
    } else {
      notes.push_back("checkpoint restore skipped: " + restored.error());
    }
  }
  if (prune) {
    if (auto pruned = prune_task_worktree(service, *task)) notes.push_back(*pruned);
  }
  return Json(text::join(notes, "; "));
}

protocol::Answer restore_git_file(TaskService& service, const Json& args) {
  auto root = resolve_checked_task_root(service, args);
  if (!root) return std::unexpected(root.error());
  auto path = json::arg_string_any(args, {"path"});
  if (!path) return std::unexpected(Error::invalid_argument("path required"));
  if (path->find("..") != std::string::npos) {
    return std::unexpected(Error::invalid_argument("path traversal not allowed"));
  }
  const bool staged = json::arg_bool_any(args, {"staged"}, false);
  if (staged) {
    if (auto reset = run_task_git(*root, {"restore", "--staged", "--", *path}); !reset) {
      return std::unexpected(Error(reset.error()));
    }
  }
  if (auto restored = run_task_git(*root, {"restore", "--worktree", "--", *path}); !restored) {
    return std::unexpected(Error(restored.error()));
  }
  const std::string status = run_task_git(*root, {"status", "--porcelain=v1"}).value_or("");
  return Json{{"clean", text::is_blank(status)}, {"ok", true}, {"path", *path}};
}

}  // namespace zelk::tasks

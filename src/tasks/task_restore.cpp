#include "tasks/task_restore.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "json/args.h"
#include "services/literal_path.h"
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
using services::CheckedRoot;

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
// Only under the root's own folder, which may be a subfolder of its repository.
std::optional<std::string> clean_untracked(const CheckedRoot& root) {
  auto run = services::run_git(
      root, git_reads({"clean", "-fd", "--exclude", ".zelk"},
                      {services::literal_path_in(root.path(), ".").value()}),
      {.stdout_limit = kTaskGitStdoutCap, .stderr_limit = kTaskGitStderrCap});
  if (!run) return "git clean unavailable: " + run.error();
  if (run->timed_out) return "git clean: git timed out";
  if (run->exit_code != 0) return "git clean: " + std::string(text::trim_whitespace(run->stderr));
  const std::string_view out = text::trim_whitespace(run->stdout);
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

// The task's worktree as git is to be told to remove it: checked and resolved when there
// is something at its path; else the path itself, which git can only forget.
std::optional<std::string> worktree_to_remove(TaskService& service, const CheckedRoot& primary,
                                              const AgentTask& task) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(*task.worktree_path, ec))) {
    return *task.worktree_path;
  }
  auto worktree = check_task_worktree(service, primary, task.primary_root, *task.worktree_path);
  if (!worktree) return std::nullopt;
  return worktree->text();
}

std::optional<std::string> prune_task_worktree(TaskService& service, const CheckedRoot& primary,
                                               const AgentTask& task) {
  if (!task.worktree_path) return std::nullopt;
  if (!resolve_task_worktree_path(task.primary_root, *task.worktree_path)) return std::nullopt;
  auto worktree = worktree_to_remove(service, primary, task);
  if (!worktree) return std::nullopt;
  auto removed = run_task_git(primary, git_reads({"worktree", "remove", "--force", *worktree}));
  if (!removed) {
    (void)run_task_git(primary, git_reads({"worktree", "prune"}));
    return "worktree prune: " + removed.error();
  }
  if (auto left = leave_worktree(service, task.id); !left) {
    return "worktree pruned; task not saved: " + left.error().text;
  }
  return "worktree pruned";
}

// The folder the restore works in: the checked primary root, or the task's worktree when it
// runs in one and that is a registered worktree of it.
protocol::Result<CheckedRoot> working_root(TaskService& service, const CheckedRoot& primary,
                                           const AgentTask& task) {
  if (task.environment == TaskEnvironment::Worktree && task.worktree_path) {
    return check_task_worktree(service, primary, task.primary_root, *task.worktree_path);
  }
  return primary;
}

}  // namespace

protocol::Answer restore_task_full(TaskService& service, const Json& args) {
  service.load_once();
  auto id = json::arg_string_any(args, {"task_id", "taskId"});
  if (!id) return std::unexpected(Error::invalid_argument("task_id required"));
  const bool prune = json::arg_bool_any(args, {"prune_worktree", "pruneWorktree"}, false);
  auto task = find_task(service.registry(), *id);
  if (!task) return std::unexpected(Error::not_found("task not found: " + *id));

  // The stored root is checked as a given one would be: a closed workspace's task is left
  // alone.
  auto primary = check_task_root(service, task->primary_root);
  if (!primary) return std::unexpected(primary.error());
  const std::string root = task_working_root(*task);
  std::vector<std::string> notes;
  if (!task->last_checkpoint_sha) {
    notes.push_back("no checkpoint; leaving tree as-is");
  } else if (auto working = working_root(service, *primary, *task); !working) {
    notes.push_back("checkpoint restore skipped: " + working.error().text);
  } else {
    const std::string key = task->checkpoint_ids.empty() ? "last" : task->checkpoint_ids.back();
    auto restored = restore_git_checkpoint(
        checkpoint_to_restore(service.registry(), *task, key, root), *working);
    if (restored) {
      notes.push_back(*restored);
      if (auto cleaned = clean_untracked(*working)) notes.push_back(*cleaned);
    } else {
      notes.push_back("checkpoint restore skipped: " + restored.error());
    }
  }
  if (prune) {
    if (auto pruned = prune_task_worktree(service, *primary, *task)) notes.push_back(*pruned);
  }
  return Json(text::join(notes, "; "));
}

protocol::Answer restore_git_file(TaskService& service, const Json& args) {
  auto root = resolve_task_root(service, args);
  if (!root) return std::unexpected(root.error());
  auto given = json::arg_string_any(args, {"path"});
  if (!given) return std::unexpected(Error::invalid_argument("path required"));
  if (auto plain = services::check_literal_path_text(*given); !plain) {
    return std::unexpected(Error::invalid_argument(std::move(plain.error())));
  }
  auto checked = check_task_root(service, *root);
  if (!checked) return std::unexpected(checked.error());
  auto path = services::literal_path_in(checked->path(), *given);
  if (!path) return std::unexpected(Error::invalid_argument(std::move(path.error())));
  const bool staged = json::arg_bool_any(args, {"staged"}, false);
  if (staged) {
    if (auto reset = run_task_git(*checked, git_reads({"restore", "--staged"}, {*path})); !reset) {
      return std::unexpected(Error(reset.error()));
    }
  }
  if (auto restored = run_task_git(*checked, git_reads({"restore", "--worktree"}, {*path}));
      !restored) {
    return std::unexpected(Error(restored.error()));
  }
  const std::string status = run_task_git(*checked, git_reads({"status", "--porcelain=v1"})).value_or("");
  return Json{{"clean", text::is_blank(status)}, {"ok", true}, {"path", *given}};
}

}  // namespace zelk::tasks

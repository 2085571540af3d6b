/*
 * Records a workspace's git state as a checkpoint and brings it back later. Creation checks for a
 * work tree, reads HEAD and the status, and then makes a stash commit from a private index; the
 * record holds that commit beside HEAD. Restoring resolves the recorded commit to a tree and
 * writes it over the workspace folder. All git calls go through run_checkpoint_git, which turns a
 * failed exit into an error text. The records are only returned here, so keeping them is up to the
 * caller.
 */
#include "tasks/checkpoints.h"

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "json/optional_value.h"
#include "tasks/task_programs.h"
#include "tasks/task_record.h"
#include "text/join.h"
#include "text/utf8.h"
#include "text/uuid.h"

namespace zelk::tasks {
namespace {

namespace fs = std::filesystem;

// Takes the place of the commit id when HEAD cannot be resolved, as in a repository without
// commits.
constexpr std::string_view kUnknownHead = "UNKNOWN";

// Compared as whole names after the prefix is removed. The size must follow the list: too small
// does not compile, and too large adds empty names that would match an empty tool name.
constexpr std::array<std::string_view, 14> kCheckpointTools = {
    "mkdir",         "git_push",          "git_stage",         "write_file",       "apply_diff",
    "git_commit",    "git_unstage",       "git_restore",       "delete_file",      "terminal_exec",
    "terminal_send", "terminal_send_key", "git_branch_create", "git_branch_switch"};

// A copy of the repository's index that the checkpoint stages into, so the user's own
// index (what they staged) is never touched. Removed when the checkpoint is done.
class PrivateIndex {
 public:
  static std::expected<PrivateIndex, std::string> copy_of_index(const services::CheckedRoot& root) {
    // Git is asked for the location because the index is not at .git/index in a linked worktree.
    auto index = run_checkpoint_git(root, {"rev-parse", "--git-path", "index"});
    if (!index) return std::unexpected(index.error());
    fs::path user_index(*index);
    // A relative answer is taken from the root, not from the host's own working directory.
    if (user_index.is_relative()) user_index = root.path() / user_index;
    PrivateIndex copy;
    copy.path_ = user_index;
    // Appends to the file name, giving "index.zelk-checkpoint-" and a fresh UUID beside the real
    // index, so checkpoints running at once do not share a copy.
    copy.path_ += ".zelk-checkpoint-" + text::Uuid::new_v4().to_string();
    std::error_code ec;
    // A repository without an index yet stages from an empty one, as git itself would.
    if (fs::exists(user_index, ec) &&
        !fs::copy_file(user_index, copy.path_, fs::copy_options::overwrite_existing, ec)) {
      return std::unexpected("checkpoint index copy failed: " + ec.message());
    }
    return copy;
  }
  // The source must end up empty: its destructor would otherwise remove the file that the new
  // owner still needs.
  PrivateIndex(PrivateIndex&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  PrivateIndex& operator=(PrivateIndex&&) = delete;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  ~PrivateIndex() {
    std::error_code ec;
    if (!path_.empty()) fs::remove(path_, ec);
  }

  // Made absolute because git may run in another directory than the host.
  std::vector<platform::EnvChange> env() const {
    return {{"GIT_INDEX_FILE", fs::absolute(path_).string()}};
  }

 private:
  PrivateIndex() = default;
  fs::path path_;
};

// Names the root itself as a path limit for git. value() relies on "." resolving there and throws
// if it does not.
services::LiteralPath own_folder(const services::CheckedRoot& root) {
  return services::literal_path_in(root.path(), ".").value();
}

// The values are matched to the fields by position, and several are strings, so a swapped pair
// would still compile.
TaskCheckpoint new_record(const CheckpointRequest& request, std::string id, std::string stash_sha,
                          std::string head_sha, std::string label) {
  return TaskCheckpoint{std::move(id),       request.root,           std::move(stash_sha),
                        std::move(head_sha), std::move(label),       task_time_now(),
                        request.task_id,     request.conversation_id};
}

}  // namespace

std::expected<std::string, std::string> run_checkpoint_git(
    const services::CheckedRoot& folder, const std::vector<std::string>& args,
    const std::vector<platform::EnvChange>& env, const std::vector<services::LiteralPath>& paths) {
  auto run = run_task_git_program(folder, services::git_reads(args, paths), env);
  if (!run) return std::unexpected("git spawn failed: " + run.error());
  // Trimming lets callers compare with "true" or use a commit id directly. It also eats the
  // leading blank of a status line, so status output is good only for an emptiness test.
  const std::string_view out = text::trim_whitespace(run->stdout);
  if (run->exit_code != 0) {
    return std::unexpected("git " + text::join(args, " ") +
                           " failed: " + std::string(text::trim_whitespace(run->stderr)) + " " +
                           std::string(out));
  }
  return std::string(out);
}

bool is_checkpoint_tool(std::string_view tool_name) {
  // Repeated prefixes are all removed: "zelk_zelk_mkdir" becomes "mkdir". The 5 is the length of
  // "zelk_".
  std::string_view bare = tool_name;
  while (bare.starts_with("zelk_")) bare.remove_prefix(5);
  for (const auto name : kCheckpointTools) {
    if (bare == name) return true;
  }
  // Searches the full name for fragments, so tools outside the list count as well, such as
  // "overwrite_note" through "write".
  for (const std::string_view part : {"write", "apply_diff", "git_stage", "git_commit"}) {
    if (tool_name.find(part) != std::string_view::npos) return true;
  }
  return false;
}

std::expected<std::optional<TaskCheckpoint>, std::string> create_git_checkpoint(
    const services::CheckedRoot& root, const CheckpointRequest& request) {
  auto inside = run_checkpoint_git(root, {"rev-parse", "--is-inside-work-tree"});
  // No git work tree is not an error: the caller gets an empty optional and no checkpoint is made.
  if (!inside || *inside != "true") return std::optional<TaskCheckpoint>();
  const std::string head =
      run_checkpoint_git(root, {"rev-parse", "HEAD"}).value_or(std::string(kUnknownHead));
  auto status = run_checkpoint_git(root, {"status", "--porcelain=v1"});
  if (!status) return std::unexpected(status.error());
  // With nothing changed, HEAD already is the snapshot, so it fills both commit fields and no
  // stash is made.
  if (status->empty()) {
    return new_record(request, text::Uuid::new_v4().to_string(), head, head,
                      request.label.value_or("zelk-checkpoint-clean"));
  }

  // Everything, untracked files included, is staged into a private copy of the index and
  // committed from there: the user's staged changes stay exactly as they were.
  auto index = PrivateIndex::copy_of_index(root);
  if (!index) return std::unexpected(index.error());
  // Only the workspace's own folder, which may be a subfolder of its repository.
  (void)run_checkpoint_git(root, {"add", "-A"}, index->env(), {own_folder(root)});
  // Builds the commit and prints its id without changing the files or the stash list. Empty output
  // means git found nothing to save, and the record then falls back to HEAD as in the clean case.
  auto stash = run_checkpoint_git(root, {"stash", "create"}, index->env());
  if (!stash) return std::unexpected(stash.error());

  std::string id = text::Uuid::new_v4().to_string();
  if (stash->empty()) {
    return new_record(request, std::move(id), head, head,
                      request.label.value_or("zelk-checkpoint"));
  }
  // The same text becomes the stash message and the record's label; without a requested label it
  // carries the checkpoint id.
  std::string message = request.label.value_or("zelk-checkpoint:" + id);
  // Keeps the commit reachable; a failed store still leaves the record pointing at it.
  (void)run_checkpoint_git(root, {"stash", "store", "-m", message, *stash});
  return new_record(request, std::move(id), *stash, head, std::move(message));
}

// Rewrites the index and the files but moves neither HEAD nor the branch, so commits made since
// the checkpoint stay in the history.
std::expected<std::string, std::string> restore_git_checkpoint(const TaskCheckpoint& checkpoint,
                                                               const services::CheckedRoot& root) {
  auto inside = run_checkpoint_git(root, {"rev-parse", "--is-inside-work-tree"});
  if (!inside || *inside != "true") return std::unexpected("not a git repository");
  auto tree = run_checkpoint_git(root, {"rev-parse", checkpoint.stash_sha + "^{tree}"});
  // When the stash commit can no longer be resolved, the tree of the recorded HEAD is used
  // instead; that brings back the committed state without the uncommitted changes.
  if (!tree) tree = run_checkpoint_git(root, {"rev-parse", checkpoint.head_sha + "^{tree}"});
  if (!tree) return std::unexpected(tree.error());
  // Only the workspace's own folder: files of the repository outside it keep the user's work.
  if (auto reset = run_checkpoint_git(root, {"restore", "--source=" + *tree, "--staged", "--worktree"}, {},
                                      {own_folder(root)});
      !reset) {
    return std::unexpected(reset.error());
  }
  return "restored checkpoint " + checkpoint.id + " (tree " + *tree + ") at " + checkpoint.root;
}

// The ids of the task and the conversation are optional and become null when absent, so the set of
// keys is fixed.
nlohmann::json write_task_checkpoint(const TaskCheckpoint& checkpoint) {
  return nlohmann::json{{"id", checkpoint.id},
                        {"root", checkpoint.root},
                        {"stash_sha", checkpoint.stash_sha},
                        {"head_sha", checkpoint.head_sha},
                        {"label", checkpoint.label},
                        {"created_at", checkpoint.created_at},
                        {"task_id", json::from_optional(checkpoint.task_id)},
                        {"conversation_id", json::from_optional(checkpoint.conversation_id)}};
}

}  // namespace zelk::tasks

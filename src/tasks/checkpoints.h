#pragma once
// Git checkpoints of a work tree: recorded as a stash commit made without touching the
// working files or the user's index (or as HEAD itself when the tree is clean), restored by
// resetting the index and the tracked files to the recorded tree.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "services/literal_path.h"
#include "services/path_policy.h"

namespace zelk::tasks {

struct TaskCheckpoint {
  std::string id;
  std::string root;       // as the caller passed it
  std::string stash_sha;  // the stash commit, or head_sha when none was made
  std::string head_sha;   // "UNKNOWN" when HEAD could not be read
  std::string label;
  std::string created_at;
  std::optional<std::string> task_id;
  std::optional<std::string> conversation_id;
};

// git's trimmed standard output, or "git spawn failed: <system text>", or
// "git <args> failed: <stderr> <stdout>" (both trimmed) for a nonzero exit.
// The host's own bookkeeping: git runs as it does for a read, whatever the command writes.
std::expected<std::string, std::string> run_checkpoint_git(
    const services::CheckedRoot& folder, const std::vector<std::string>& args,
    const std::vector<platform::EnvChange>& env = {},
    const std::vector<services::LiteralPath>& paths = {});

// True for the agent tools that change the work tree enough to need a checkpoint first.
bool is_checkpoint_tool(std::string_view tool_name);

struct CheckpointRequest {
  std::string root;  // as given, for the record
  std::optional<std::string> label;
  std::optional<std::string> task_id;
  std::optional<std::string> conversation_id;
};

// A new checkpoint of `root`, the checked form of the request's root; none when it is not
// inside a git work tree; or an error text. Stores nothing in memory; a dirty tree's commit
// goes onto the stash list.
std::expected<std::optional<TaskCheckpoint>, std::string> create_git_checkpoint(
    const services::CheckedRoot& root, const CheckpointRequest& request);

// "restored checkpoint <id> (tree <tree>) at <root>", or an error text; the work is done in
// `root`, the checked form of the checkpoint's root. Untracked files stay.
std::expected<std::string, std::string> restore_git_checkpoint(const TaskCheckpoint& checkpoint,
                                                               const services::CheckedRoot& root);

nlohmann::json write_task_checkpoint(const TaskCheckpoint& checkpoint);

}  // namespace zelk::tasks

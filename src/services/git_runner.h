#pragma once
// The one way the host starts git. A run names the checked root it works in, whether it only
// reads or is the user's own act, its arguments and its literal paths; the runner does the
// rest, so no caller can leave a part out:
// - "--" goes before the paths, which git reads literally: a path names that one file, never
//   a pattern ("*", "[ab].txt") nor magic (":/", ":(top)");
// - git's own view of the folder is checked once per repository state (git_view.h) and then
//   pinned with --git-dir and --work-tree, so a later change of core.worktree or of a
//   gitdir: line cannot turn git onto another folder;
// - a run that reads takes no program from the repository's own config (git_config_rule.h)
//   and runs no hook; the user's own act keeps git's full behaviour, hooks included;
// - a deadline, capped capture, no prompt (GIT_TERMINAL_PROMPT=0), standard input from
//   /dev/null and a process group of its own, killed with the host should it end.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/process_runner.h"
#include "runtime/cancellation.h"
#include "services/literal_path.h"
#include "services/path_policy.h"

namespace zelk::services {

enum class GitRunKind {
  // Status, diffs, logs, lists, probes, drafts, context: the repository's own config starts
  // no program (fsmonitor, external diff, textconv, filters, pager, ssh command, helpers),
  // and no hook runs.
  Reads,
  // A write the user asked for, or a tool call the user approved: git as the user runs it.
  UserActs,
};

struct GitCommand {
  GitRunKind kind = GitRunKind::Reads;
  std::vector<std::string> args;   // the subcommand and its options, never a path to match
  std::vector<LiteralPath> paths;  // each after "--", one file each
};

// The two kinds spelled at the call.
inline GitCommand git_reads(std::vector<std::string> args, std::vector<LiteralPath> paths = {}) {
  return {GitRunKind::Reads, std::move(args), std::move(paths)};
}
inline GitCommand git_user_acts(std::vector<std::string> args,
                                std::vector<LiteralPath> paths = {}) {
  return {GitRunKind::UserActs, std::move(args), std::move(paths)};
}

struct GitRunLimits {
  // A test's stand-in may take git's place for the command; the runner's own reads of the
  // folder are git's.
  std::string program = "git";
  std::chrono::nanoseconds timeout = std::chrono::seconds(60);
  std::uint64_t stdout_limit = 2 * 1024 * 1024;
  std::uint64_t stderr_limit = 512 * 1024;
  std::function<bool(std::string_view kept)> stdout_enough{};
  std::vector<platform::EnvChange> env{};  // a caller's own additions (GIT_INDEX_FILE, say)
  std::optional<runtime::CancellationToken> cancel{};
  bool keep_output_on_timeout = false;
  std::function<void(int pid)> on_started{};
};

// Runs git in `root`. The errors are the process layer's ("spawn git: ...", "git cancelled")
// or a refusal of git's view of the folder ("git refused: ..."); a nonzero exit is not an
// error.
std::expected<platform::ProcessOutput, std::string> run_git(const CheckedRoot& root,
                                                            const GitCommand& command,
                                                            const GitRunLimits& limits = {});

// The root of a folder that its caller has already passed through the path policy in its own
// words (a tool's path check, a task's worktree lookup): the folder resolved, as a root of its
// own. Its error is the resolution's ("canonicalize <path>: ...").
std::expected<CheckedRoot, std::string> root_checked_by_caller(const std::filesystem::path& folder);

// The refusal of a push to `remote`, whose URL is `url` (git_push_url), where either names a
// transport that runs a command ("ext::<command>") or speaks over an inherited descriptor
// ("fd::<n>"): never a remote the host pushes to. None otherwise.
std::optional<std::string> command_transport_refusal(std::string_view remote, std::string_view url);

// Where a push to `remote` goes, as git resolves a named remote (its pushurl, insteadOf and
// pushInsteadOf rules applied), read with the runner; else the text itself.
std::string git_push_url(const CheckedRoot& root, const std::string& remote,
                         const GitRunLimits& limits = {});

// Ends every git run with the host: each running one is cancelled (its process group killed,
// its hooks with it), and any started later is cancelled at once. For the end of input.
void end_git_runs_with_host();

// The text of a refusal of git's view: code that reports a run's failure in its own words
// still passes this one on.
bool is_git_refusal(std::string_view error);

}  // namespace zelk::services

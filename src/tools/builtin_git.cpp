#include "tools/builtin_git.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "git/diff_apply.h"
#include "services/git_runner.h"
#include "services/literal_path.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "tools/bounded_read.h"
#include "tools/builtin_args.h"

namespace zelk::tools {
namespace {

// Of what git writes, no more is kept than these sizes; standard output only as much as the
// caller keeps of a tool's output (bounded_read.h).
constexpr std::uint64_t kGitStdoutCap = 16 * 1024 * 1024;
constexpr std::uint64_t kGitStderrCap = 1024 * 1024;

struct GitRun {
  std::string out;
  std::string err;
  bool ok = false;

  std::string trimmed_out() const { return std::string(text::trim_whitespace(out)); }
  std::string trimmed_err() const { return std::string(text::trim_whitespace(err)); }
};

// "120s", or "300ms" for a limit below a whole second.
std::string duration_text(std::chrono::nanoseconds limit) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms) + "ms";
}

using services::CheckedRoot;
using services::GitCommand;
using services::git_reads;
using services::git_user_acts;
using services::LiteralPath;

// Runs git in `folder`; the failure text is "<operation>: <reason>" when git could not start
// or ran past the time-out, and the runner's refusal of git's view of the folder as it is.
std::expected<GitRun, std::string> run_git(const BuiltinContext& context, const CheckedRoot& folder,
                                           const GitCommand& command, std::string_view operation) {
  services::GitRunLimits limits;
  limits.program = context.options.git_program;
  limits.timeout = context.options.git_timeout;
  BoundedRead reading(context);
  // One byte past what is kept tells an output cut short from one that ends there.
  limits.stdout_limit = std::min<std::uint64_t>(reading.limit(), kGitStdoutCap) + 1;
  limits.stdout_enough = [&reading](std::string_view kept) { return reading.enough(kept); };
  limits.stderr_limit = kGitStderrCap;
  limits.cancel = context.cancel;
  auto run = services::run_git(folder, command, limits);
  if (!run) {
    std::string reason = run.error();
    if (services::is_git_refusal(reason)) return std::unexpected(std::move(reason));
    // The runner says "spawn git: <reason>"; the tool names its operation instead.
    const std::string spawn_prefix = "spawn " + limits.program + ": ";
    if (reason.starts_with(spawn_prefix)) reason.erase(0, spawn_prefix.size());
    return std::unexpected(std::string(operation) + ": " + reason);
  }
  if (run->timed_out) {
    return std::unexpected(std::string(operation) + ": timed out after " +
                           duration_text(context.options.git_timeout));
  }
  // Kept from the decoded text, measured afresh: a replacement character is wider than the
  // byte it stands for.
  std::string out = BoundedRead(context).keep(std::move(run->stdout), !run->stdout_truncated);
  return GitRun{std::move(out), std::move(run->stderr), run->exit_code == 0};
}

// The working folder, checked before any argument is read.
std::expected<CheckedRoot, std::string> git_folder(const BuiltinContext& context, bool for_write) {
  auto resolved = context.resolve_path(default_tool_folder(context), for_write);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return services::root_checked_by_caller(*resolved);
}

// The usual result: `success` on exit 0, git's trimmed standard error otherwise.
ToolOutcome run_simple(const BuiltinContext& context, bool for_write, const GitCommand& command,
                       std::string_view operation,
                       const std::function<std::string(GitRun&)>& success) {
  auto folder = git_folder(context, for_write);
  if (!folder) return std::unexpected(folder.error());
  auto run = run_git(context, *folder, command, operation);
  if (!run) return std::unexpected(run.error());
  if (!run->ok) return std::unexpected(run->trimmed_err());
  return success(*run);
}

// Runs a git command whose exit status is not looked at: its standard output is the answer.
ToolOutcome run_output_only(const BuiltinContext& context, const GitCommand& command,
                            std::string_view operation, bool cut) {
  auto folder = git_folder(context, false);
  if (!folder) return std::unexpected(folder.error());
  auto run = run_git(context, *folder, command, operation);
  if (!run) return std::unexpected(run.error());
  return cut ? cut_tool_output(std::move(run->out), context.output_limit) : std::move(run->out);
}

// git checkout has no end-of-options marker that works for refs, so a name it would read as
// an option (say "--force", which throws away local changes) is refused in git's own words.
std::optional<std::string> refuse_option_like(const std::string& name) {
  if (!name.starts_with('-')) return std::nullopt;
  return "fatal: '" + name + "' is not a valid branch name";
}

// The path argument of a tool, naming one file of `folder` (or the folder itself, "."), or
// the check's refusal.
std::expected<LiteralPath, std::string> tool_file_path(const CheckedRoot& folder,
                                                       std::optional<std::string> given) {
  auto checked = services::literal_path_in(folder.path(), given.value_or("."));
  if (!checked) return std::unexpected(std::move(checked.error()));
  return checked;
}

std::string_view merge_flag(const std::string& strategy) {
  if (strategy == "ff" || strategy == "ff_only" || strategy == "ff-only") return "--ff-only";
  if (strategy == "no_ff" || strategy == "no-ff") return "--no-ff";
  if (strategy == "squash") return "--squash";
  return {};
}

}  // namespace

ToolOutcome git_diff_tool(const nlohmann::json& args, const BuiltinContext& context) {
  auto folder = git_folder(context, false);
  if (!folder) return std::unexpected(folder.error());
  // Without a path: the whole of the workspace's own folder, as the status shows it.
  auto path = tool_file_path(*folder, tool_arg_text(args, {"path"}));
  if (!path) return std::unexpected(path.error());
  auto run = run_git(context, *folder, git_reads({"diff"}, {*path}), "git diff");
  if (!run) return std::unexpected(run.error());
  return cut_tool_output(std::move(run->out), context.output_limit);
}

ToolOutcome git_stage_tool(const nlohmann::json& args, const BuiltinContext& context) {
  auto folder = git_folder(context, true);
  if (!folder) return std::unexpected(folder.error());
  const auto path = tool_file_path(*folder, tool_arg_text(args, {"path"}));
  if (!path) return std::unexpected(path.error());
  auto run = run_git(context, *folder, git_user_acts({"add"}, {*path}), "git add");
  if (!run) return std::unexpected(run.error());
  if (!run->ok) return std::unexpected(run->trimmed_err());
  return "staged " + path->text();
}

ToolOutcome git_unstage_tool(const nlohmann::json& args, const BuiltinContext& context) {
  auto folder = git_folder(context, true);
  if (!folder) return std::unexpected(folder.error());
  const auto path = tool_file_path(*folder, tool_arg_text(args, {"path"}));
  if (!path) return std::unexpected(path.error());
  auto run =
      run_git(context, *folder, git_user_acts({"restore", "--staged"}, {*path}), "git unstage");
  if (!run) return std::unexpected(run.error());
  if (!run->ok) return std::unexpected(run->trimmed_err());
  return "unstaged " + path->text();
}

ToolOutcome git_commit_tool(const nlohmann::json& args, const BuiltinContext& context) {
  auto folder = git_folder(context, true);
  if (!folder) return std::unexpected(folder.error());
  auto message = tool_arg_text(args, {"message"});
  if (!message) return std::unexpected("missing commit message");
  // The message is the value of "-m", never an option of its own.
  auto run = run_git(context, *folder, git_user_acts({"commit", "-m", *message}), "git commit");
  if (!run) return std::unexpected(run.error());
  if (!run->ok) return std::unexpected(run->trimmed_err());
  return cut_tool_output(std::move(run->out), context.output_limit);
}

// The URL a push to `remote` goes to, as git resolves a named remote (insteadOf rules
// applied), else the text itself; a command transport is refused outright.
std::optional<std::string> refuse_command_remote(const BuiltinContext& context,
                                                 const CheckedRoot& folder,
                                                 const std::string& remote) {
  services::GitRunLimits limits;
  limits.program = context.options.git_program;
  limits.timeout = context.options.git_timeout;
  limits.cancel = context.cancel;
  return services::command_transport_refusal(remote, services::git_push_url(folder, remote, limits));
}

ToolOutcome git_push_tool(const nlohmann::json& args, const BuiltinContext& context) {
  auto folder = git_folder(context, true);
  if (!folder) return std::unexpected(folder.error());
  const auto remote = tool_arg_text(args, {"remote"}).value_or("origin");
  const auto branch = tool_arg_text(args, {"branch", "ref"});
  if (auto refusal = refuse_command_remote(context, *folder, remote)) {
    return std::unexpected(*refusal);
  }
  // A remote such as "--upload-pack=<command>" would otherwise run a program.
  std::vector<std::string> command = {"push", "--end-of-options", remote};
  if (branch) command.push_back(*branch);
  auto run = run_git(context, *folder, git_user_acts(std::move(command)), "git push");
  if (!run) return std::unexpected(run.error());
  auto out = run->trimmed_out();
  auto err = run->trimmed_err();
  if (!run->ok) return std::unexpected(err.empty() ? out : err);
  return cut_tool_output(out.empty() ? err : out, context.output_limit);
}

ToolOutcome git_pull_tool(const nlohmann::json&, const BuiltinContext& context) {
  auto folder = git_folder(context, true);
  if (!folder) return std::unexpected(folder.error());
  auto fast = run_git(context, *folder, git_user_acts({"pull", "--ff-only"}), "git pull");
  if (!fast) return std::unexpected(fast.error());
  if (fast->ok) {
    auto out = fast->trimmed_out();
    return cut_tool_output(out.empty() ? fast->trimmed_err() : out, context.output_limit);
  }
  auto merge = run_git(context, *folder, git_user_acts({"pull"}), "git pull");
  if (!merge) return std::unexpected(merge.error());
  if (merge->ok) return cut_tool_output(std::move(merge->out), context.output_limit);
  auto err = merge->trimmed_err();
  return std::unexpected(err.empty() ? fast->trimmed_err() : err);
}

ToolOutcome git_status_tool(const nlohmann::json&, const BuiltinContext& context) {
  return run_simple(context, false, git_reads({"status", "--porcelain=v1", "-b"}), "git status",
                    [](GitRun& run) { return std::move(run.out); });
}

ToolOutcome git_log_tool(const nlohmann::json&, const BuiltinContext& context) {
  return run_output_only(context, git_reads({"log", "-10", "--oneline"}), "git log", false);
}

ToolOutcome git_branch_list_tool(const nlohmann::json&, const BuiltinContext& context) {
  return run_output_only(context, git_reads({"branch", "-a"}), "git branch", false);
}

ToolOutcome git_branch_create_tool(const nlohmann::json& args, const BuiltinContext& context) {
  auto folder = git_folder(context, true);
  if (!folder) return std::unexpected(folder.error());
  auto name = tool_arg_text(args, {"name", "branch"});
  if (!name) return std::unexpected("missing branch name");
  const auto* flag = tool_arg_first_present(args, {"checkout", "switch"});
  const bool checkout = !(flag && flag->is_boolean()) || flag->get<bool>();
  // After "-b" the name is that option's value; "branch" takes the end-of-options marker.
  std::vector<std::string> command =
      checkout ? std::vector<std::string>{"checkout", "-b", *name}
               : std::vector<std::string>{"branch", "--end-of-options", *name};
  auto run = run_git(context, *folder, git_user_acts(std::move(command)), "git branch create");
  if (!run) return std::unexpected(run.error());
  if (!run->ok) return std::unexpected(run->trimmed_err());
  return std::string(checkout ? "created+checked out" : "created") + " branch `" + *name + "`";
}

ToolOutcome git_branch_switch_tool(const nlohmann::json& args, const BuiltinContext& context) {
  auto folder = git_folder(context, true);
  if (!folder) return std::unexpected(folder.error());
  auto name = tool_arg_text(args, {"name", "branch", "ref"});
  if (!name) return std::unexpected("missing branch name");
  if (auto refusal = refuse_option_like(*name)) return std::unexpected(*refusal);
  // The "--" after the name makes git read it as a branch or commit only: without it a name
  // that is also a path ("two.txt", ".") checks that path out over uncommitted work.
  auto run = run_git(context, *folder, git_user_acts({"checkout", *name, "--"}), "git checkout");
  if (!run) return std::unexpected(run.error());
  if (!run->ok) return std::unexpected(run->trimmed_err());
  return "checked out `" + *name + "`";
}

ToolOutcome git_merge_tool(const nlohmann::json& args, const BuiltinContext& context) {
  auto folder = git_folder(context, true);
  if (!folder) return std::unexpected(folder.error());
  auto branch = tool_arg_text(args, {"branch", "ref", "name"});
  if (!branch) return std::unexpected("missing branch to merge");
  const auto strategy =
      text::ascii_lower(tool_arg_text(args, {"strategy", "mode"}).value_or("merge"));
  std::vector<std::string> command = {"merge"};
  if (auto flag = merge_flag(strategy); !flag.empty()) command.emplace_back(flag);
  command.push_back("--end-of-options");
  command.push_back(*branch);
  auto run = run_git(context, *folder, git_user_acts(std::move(command)), "git merge");
  if (!run) return std::unexpected(run.error());
  auto merge_text = run->trimmed_out();
  if (merge_text.empty()) merge_text = run->trimmed_err();
  if (run->ok) {
    return cut_tool_output("merged `" + *branch + "` (" + strategy + ")\n" + merge_text,
                           context.output_limit);
  }
  if (text::ascii_lower(merge_text).find("conflict") != std::string::npos) {
    return "merge of `" + *branch + "` reported conflicts:\n" + merge_text +
           "\nUse Status panel Ours/Theirs or git merge --abort.";
  }
  return std::unexpected(merge_text);
}

ToolOutcome apply_diff_tool(const nlohmann::json& args, const BuiltinContext& context) {
  auto diff = tool_arg_text(args, {"diff", "patch"});
  if (!diff) return std::unexpected("missing diff");
  if (!context.workspace_root) return std::unexpected("workspace_root required for apply_diff");
  auto resolved = context.resolve_path(*context.workspace_root, true);
  if (!resolved) return resolved;
  const std::string root = text::is_valid_utf8(*resolved) ? *resolved : *context.workspace_root;
  git::DiffApplyOptions options = context.options.diff_apply;
  options.cancel = context.cancel;
  auto applied = git::apply_diff_with_backup(std::nullopt, *diff, root, options);
  if (!applied) return std::unexpected(applied.error());
  std::string out = "applied: ";
  for (std::size_t i = 0; i < applied->size(); ++i) {
    if (i) out += ", ";
    out += (*applied)[i];
  }
  return out;
}

}  // namespace zelk::tools

/*
 * Maps a tool name to the function that carries it out and hands back that function's outcome
 * unchanged. Names without a case of their own leave the switch and are offered to
 * marker_envelope, and a name that gets no envelope becomes a failure text. Nothing is kept
 * between calls: what a tool needs arrives in the arguments and the context.
 */
#include "tools/builtin_dispatch.h"

#include <nlohmann/json.hpp>

#include "tools/builtin_files.h"
#include "tools/builtin_git.h"
#include "tools/builtin_search.h"
#include "tools/diff_targets.h"
#include "tools/envelopes.h"

namespace zelk::tools {

ToolOutcome run_builtin_tool(ToolName tool, const nlohmann::json& args,
                             const BuiltinContext& context) {
  using T = ToolName;
  switch (tool) {
    case T::ReadFile:
    case T::OpenFile:
      return read_file_tool(args, context);
    case T::WriteFile:
      return write_file_tool(args, context);
    case T::EditFile:
      return edit_file_tool(args, context);
    case T::ListFiles:
      return list_files_tool(args, context);
    case T::SearchFiles:
      return search_files_tool(args, context);
    case T::Glob:
      return glob_tool(args, context);
    case T::GitDiff:
      return git_diff_tool(args, context);
    case T::GitStage:
      return git_stage_tool(args, context);
    case T::GitUnstage:
      return git_unstage_tool(args, context);
    case T::GitCommit:
      return git_commit_tool(args, context);
    case T::GitPush:
      return git_push_tool(args, context);
    case T::GitPull:
      return git_pull_tool(args, context);
    case T::GitStatus:
      return git_status_tool(args, context);
    case T::GitLog:
      return git_log_tool(args, context);
    case T::GitBranchList:
      return git_branch_list_tool(args, context);
    case T::GitBranchCreate:
      return git_branch_create_tool(args, context);
    case T::GitBranchSwitch:
      return git_branch_switch_tool(args, context);
    case T::GitMerge:
      return git_merge_tool(args, context);
    case T::ApplyDiff:
      // The check has to come before apply_diff_tool, which changes the workspace; a refusal
      // returns here with nothing applied.
      if (auto refused = refuse_diff_into_git_folders(args, context)) {
        return std::unexpected(std::move(*refused));
      }
      return apply_diff_tool(args, context);
    case T::WorkspaceList:
      // The arguments are not used. The context must carry a lister, since calling an empty
      // std::function throws.
      return context.list_workspaces();
    // A tool added to ToolName without a case above compiles and ends up here, answered by its
    // envelope or as unknown.
    default:
      break;
  }
  if (auto envelope = marker_envelope(tool, args, context.workspace_root)) return *envelope;
  return std::unexpected("unknown tool: " + std::string(tool_name_as_str(tool)));
}

}  // namespace zelk::tools

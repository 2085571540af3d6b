/*
 * Builds two views of an agent's surroundings: a context text made by the prompt builder, and a
 * JSON snapshot put together from the conversation table, the workspace list, git and the mesh.
 * The snapshot settles its focus, conversation, folder and mode first, writes the fields common to
 * every focus, then adds the sections the focus asks for. Git runs for the snapshot go through one
 * helper that checks the folder against the workspace roots before each run. Nothing here changes
 * the agent state.
 */
#include "host_tools/context_tools.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "agent_state/conversation_view.h"
#include "agent_state/plan_views.h"
#include "agent_state/state.h"
#include "agent_state/workspace_roots.h"
#include "conversation/peer_plans.h"
#include "conversation/plan_state.h"
#include "conversation/session_goal.h"
#include "core/workspace_ops.h"
#include "host_tools/mesh_tools.h"
#include "json/args.h"
#include "services/git_runner.h"
#include "turn/workspace_callbacks.h"
#include "prompt/workspace_context.h"
#include "text/ascii.h"
#include "tools/names.h"

namespace zelk::host_tools {
namespace {

using nlohmann::json;

// Spells in_progress as "inprogress", without an underscore, so a reader of the rows must match
// that form. The last return covers a value outside the enumerators, which a C++ enum can hold,
// and reads it as pending.
std::string step_status_word(conversation::StepStatus status) {
  switch (status) {
    case conversation::StepStatus::pending:
      return "pending";
    case conversation::StepStatus::in_progress:
      return "inprogress";
    case conversation::StepStatus::completed:
      return "completed";
    case conversation::StepStatus::skipped:
      return "skipped";
    case conversation::StepStatus::cancelled:
      return "cancelled";
  }
  return "pending";
}

// Writes every key whatever the memory holds: an unset plan, goal or goal id becomes null, not a
// missing key.
json plan_section(const conversation::SessionMemory& memory) {
  const auto [done, total] = conversation::count_completed_steps(memory);
  return {{"plan", memory.plan ? json(*memory.plan) : json(nullptr)},
          {"plan_status",
           text::ascii_lower(std::string(conversation::plan_status_name(memory.plan_status)))},
          {"steps", plan_step_rows(memory.plan_steps)},
          {"steps_completed", done},
          {"steps_total", total},
          {"goal", memory.goal ? json(*memory.goal) : json(nullptr)},
          {"goal_id", memory.goal_id ? json(*memory.goal_id) : json(nullptr)},
          {"sync_to_cli", memory.plan_sync_to_cli},
          {"sync_policy",
           conversation::write_plan_sync_policy(conversation::effective_plan_sync_policy(memory))},
          {"linked_goal", conversation::has_linked_goal(memory)}};
}

json git_section(core::CoreService& core, const std::string& dir,
                 const runtime::CancellationToken* cancel) {
  // With no folder the section holds `is_repo` alone, without `branch` or `dirty`.
  if (dir.empty()) return {{"is_repo", false}};
  const bool is_repo = run_git_trimmed(core, dir, {"rev-parse", "--git-dir"}, cancel).has_value();
  // Prints "HEAD" when the head is detached and fails in a repository without commits, so `branch`
  // can be empty while `is_repo` is true.
  const auto branch = run_git_trimmed(core, dir, {"rev-parse", "--abbrev-ref", "HEAD"}, cancel);
  const auto status = run_git_trimmed(core, dir, {"status", "--porcelain=v1", "-uall"}, cancel);
  // `dirty` needs a status run that both succeeded and printed something; because of -uall, one
  // untracked file is enough.
  return {{"branch", branch.value_or("")},
          {"dirty", status.has_value() && !status->empty()},
          {"is_repo", is_repo}};
}

}  // namespace

std::string context_get(core::CoreService& core, const nlohmann::json& args,
                        const std::optional<std::string>& root,
                        const runtime::CancellationToken* cancel) {
  // Stays "." when no root is given and the list fails or has no active workspace with a project
  // path. The first such row wins.
  std::string dir = ".";
  if (root) {
    dir = *root;
  } else if (auto rows = core::list_workspaces(core)) {
    for (const auto& row : *rows) {
      if (row.active && row.project_path) {
        dir = *row.project_path;
        break;
      }
    }
  }
  auto builder = prompt::make_workspace_context_builder(dir);
  // The builder gets the same root check that run_git_trimmed uses, so its git reads keep to the
  // workspace roots too.
  builder.git.check_root = turn::workspace_root_check(core);
  builder.terminal_tail_lines = 80;
  builder.max_commits = 20;
  if (cancel) builder.git.cancel = *cancel;
  if (auto t =
          zelk::json::arg_string_any(args, {"terminal_summary", "terminalSummary", "terminal"})) {
    prompt::set_context_terminal_tail(builder, *t);
  }
  if (auto b = zelk::json::arg_string_any(args, {"browser_summary", "browserSummary", "browser"})) {
    prompt::set_context_browser_excerpt(builder, *b);
  }
  return prompt::build_workspace_context(builder);
}

json plan_step_rows(const std::vector<conversation::PlanStep>& steps) {
  json rows = json::array();
  for (const auto& step : steps) {
    rows.push_back(
        {{"id", step.id}, {"title", step.title}, {"status", step_status_word(step.status)}});
  }
  return rows;
}

std::optional<std::string> run_git_trimmed(core::CoreService& core, const std::string& dir,
                                           const std::vector<std::string>& args,
                                           const runtime::CancellationToken* cancel) {
  // The check runs anew on each call, and git starts in the path the check returned, not in the
  // text the caller passed.
  auto checked = turn::workspace_root_check(core)(dir);
  if (!checked) return std::nullopt;
  services::GitRunLimits limits;
  if (cancel) limits.cancel = *cancel;
  auto ran = services::run_git(*checked, services::git_reads(args), limits);
  if (!ran || ran->exit_code != 0) return std::nullopt;
  return std::string(text::ascii_trim(ran->stdout));
}

std::string build_context_snapshot(core::CoreService& core, agent_state::AgentHostState& state,
                                   const nlohmann::json& args,
                                   const runtime::CancellationToken* cancel) {
  // " Git " becomes "git", and a blank focus counts as "all". A word that matches no section is no
  // error: the reply then has only the common fields.
  auto focus = text::ascii_lower(
      text::ascii_trim(zelk::json::arg_string_any(args, {"focus"}).value_or("all")));
  if (focus.empty()) focus = "all";

  std::optional<conversation::Conversation> found;
  if (auto id = zelk::json::arg_string_any(args, {"conversation_id", "conversationId", "id"})) {
    // The conversation is copied while the table is locked, and the lock ends with this block. The
    // git runs further down would otherwise hold up every other user of the table.
    auto table = state.conversations.lock();
    if (auto it = table->find(*id); it != table->end()) found = it->second;
  }

  const auto dir = agent_state::workspace_root_from_args(core, args).value_or("");
  json workspace_id = nullptr;
  json workspace_title = nullptr;
  if (auto rows = core::list_workspaces(core)) {
    // Points into `rows`, so the handle and name must be copied out before this block ends.
    const workspace::WorkspaceSummary* chosen = nullptr;
    for (const auto& row : *rows) {
      if (row.active && row.project_path && *row.project_path == dir) {
        chosen = &row;
        break;
      }
    }
    // Without an active row for exactly `dir`, the first active row is taken. The id and title may
    // then belong to another folder than `workspace_directory`: with `dir` "/b" and one active row
    // at "/a", the title is that of "/a".
    for (const auto& row : *rows) {
      if (chosen) break;
      if (row.active) chosen = &row;
    }
    if (chosen) {
      workspace_id = chosen->handle;
      workspace_title = chosen->name;
    }
  }

  // The mode stored in a found conversation wins over a `mode` argument, which counts only when no
  // conversation was found.
  const auto mode =
      found ? found->mode
            : agent_state::parse_conversation_mode(zelk::json::arg_string_any(args, {"mode"}));
  const auto mode_text = text::ascii_lower(conversation::write_conversation_mode(mode));

  const auto approval_given =
      zelk::json::arg_string_any(args, {"approval", "approval_policy", "approvalPolicy"});
  const auto access_given =
      zelk::json::arg_string_any(args, {"access", "access_scope", "accessScope"});
  const auto approval_lower = text::ascii_lower(approval_given.value_or(""));
  const auto access_lower = text::ascii_lower(access_given.value_or(""));
  // Words other than these read as the stricter choice, while the source still says "request": an
  // approval of "sometimes" is reported as "confirm" from "request". The result is only written
  // into the reply; nothing here applies it.
  const bool auto_approval = approval_lower == "auto" || approval_lower == "automatic";
  const bool full_access = access_lower == "full" || access_lower == "full_access";

  // Selects the overload of exists that reports trouble through `ec` instead of throwing, so an
  // unreadable path gives `path_exists` false.
  std::error_code ec;
  json reply = {
      {"ok", true},
      {"focus", focus},
      {"workspace_id", workspace_id},
      {"workspace_title", workspace_title},
      {"workspace_directory", dir},
      {"path_exists", !dir.empty() && std::filesystem::exists(dir, ec)},
      {"interaction_mode", mode_text},
      {"conversation_id", found ? json(found->id) : json(nullptr)},
      // This process has no tool runner of its own yet; the runner's default approves
      // tools graded safe.
      {"auto_approve_safe", true},
  };
  const bool all = focus == "all";
  if (all || focus == "permissions") {
    reply["permissions"] = {{"mode", mode_text},
                            {"approval", auto_approval ? "auto" : "confirm"},
                            {"access", full_access ? "full" : "workspace"},
                            {"approval_source", approval_given ? "request" : "default"},
                            {"access_source", access_given ? "request" : "default"}};
    reply["sandbox"] = {
        {"enforced", false},
        {"mechanism", "none"},
        {"read_only", false},
        {"note", "Windows host has no seatbelt equivalent; approval policy is the only gate"}};
  }
  if (all || focus == "plan") {
    if (found) {
      reply["plan"] = plan_section(found->session_memory);
      reply["has_executable_plan"] = conversation::has_executable_plan(found->session_memory);
    } else {
      reply["plan"] = {{"plan_status", "none"}};
      reply["has_executable_plan"] = false;
    }
  }
  // The section starts up to three git processes, so it is built only for a focus that shows it.
  if (all || focus == "git") reply["git"] = git_section(core, dir, cancel);
  if (all || focus == "mesh") reply["mesh"] = mesh_status_section(state);
  if (all || focus == "permissions") {
    json lifecycle = json::array();
    // The count covers the whole tool table, while the list keeps only the names that
    // is_plan_lifecycle_tool accepts, in table order.
    for (const auto tool : tools::ALL_TOOLS) {
      const auto name = tools::tool_name_as_str(tool);
      if (agent_state::is_plan_lifecycle_tool(name)) lifecycle.push_back(name);
    }
    reply["advertised_tool_count"] = tools::ALL_TOOLS.size();
    reply["plan_lifecycle_tools"] = lifecycle;
  }
  return reply.dump();
}

}  // namespace zelk::host_tools

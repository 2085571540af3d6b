/*
 * Finds the handler for a command name in a fixed table and runs it, or declines so that the
 * caller can try elsewhere. A row may name one capability of the turn context that its handler
 * needs, and dispatch checks that it is present before the call. The table is constant and lives
 * as long as the program, so pointers and spans into it stay valid.
 */
#include "agent/dispatcher.h"

#include <array>

#include "agent/handlers.h"

namespace zelk::agent {
namespace {

// Short names for the table's third column. A row that leaves the column out gets Needs::Nothing
// and runs whatever the turn context holds. The array's size is written by hand and must grow with
// the rows, as one row too many does not compile.
constexpr Needs kTurn = Needs::TurnEngine;
constexpr Needs kContinue = Needs::Continuation;
constexpr Needs kDispatch = Needs::ToolDispatch;
constexpr Needs kNested = Needs::NestedJobs;

// Every name this stop owns, in one table. Names that share a handler share it whole.
constexpr std::array<AgentCommand, 78> kCommands = {{
    {"agent_chat_history", chat_history},
    {"agent_chat_get", chat_get},
    {"agent_chat_clear", chat_clear},
    {"agent_chat_search", chat_search},
    {"agent_chat_send", chat_send, kTurn},
    {"agent_chat_continue", chat_continue, kContinue},
    {"agent_chat_continue_tools", chat_continue, kContinue},
    {"agent_chat_cancel", chat_cancel, kTurn},
    {"agent_chat_compact", chat_compact, kTurn},
    {"agent_chat_slash_commands", chat_slash_commands},
    {"agent_chat_custom_commands_expand", chat_custom_commands_expand},
    {"agent_chat_tools", chat_tools},
    {"agent_chat_providers", chat_providers},
    {"agent_chat_list_models", chat_list_models},
    {"agent_chat_set_mode", chat_set_mode},
    {"agent_chat_set_binding", chat_set_binding},
    {"agent_chat_execute_plan", chat_execute_plan},
    {"agent_chat_plan_update", chat_plan_update},
    {"agent_scout_get", scout_get},
    {"agent_scout_set", scout_set},
    {"agent_scout_absorb_text", scout_absorb_text},
    {"agent_scout_absorb_sources", scout_absorb_sources},
    {"agent_mission_chip", mission_chip},
    {"agent_mission_set_goal", mission_set_goal},
    {"agent_tool_prepare", tool_prepare},
    {"agent_tool_approve", tool_approve, kDispatch},
    {"agent_tool_deny", tool_deny},
    {"agent_tool_pending", tool_pending},
    {"agent_tool_get", tool_get},
    {"agent_tool_execute", tool_execute, kDispatch},
    {"agent_tool_handle_batch", tool_handle_batch, kDispatch},
    {"agent_tool_execute_isolated", tool_execute_isolated, kDispatch},
    {"agent_tool_audit", tool_audit},
    {"agent_tool_timeline", tool_timeline},
    {"agent_permission_resolve", permission_resolve},
    {"agent_ask_user_answer", ask_user_answer, kContinue},
    {"agent_chat_ask_user_answer", ask_user_answer, kContinue},
    {"credential_put", credential_put},
    {"credential_migrate_from_plaintext", credential_put},
    {"credential_list", credential_list},
    {"credential_delete", credential_delete},
    {"credential_probe", probe_provider},
    {"provider_probe", probe_provider},
    {"ai_provider_test", probe_provider},
    {"agent_mcp_list", mcp_list},
    {"agent_mcp_call", mcp_call},
    {"agent_mcp_approve", mcp_approve},
    {"agent_orchestration_start", orchestration_start},
    {"agent_orchestration_ready", orchestration_ready},
    {"agent_orchestration_retry", orchestration_retry},
    {"agent_orchestration_cancel", orchestration_cancel},
    {"agent_orchestration_get", orchestration_get},
    {"agent_orchestration_list_runs", orchestration_list_runs},
    {"agent_orchestration_catalog", orchestration_catalog},
    {"agent_orchestration_complete_job", orchestration_complete_job},
    {"agent_orchestration_job_prompt", orchestration_job_prompt},
    {"agent_orchestration_mark_inflight", orchestration_mark_inflight},
    {"agent_orchestration_export", orchestration_export},
    {"agent_orchestration_run_wave", orchestration_run_wave, kNested},
    {"agent_orchestration_help", orchestration_help},
    {"skills_list", skills_list},
    {"skills_get", skills_get},
    {"skills_read", skills_get},
    {"supervisor_query_llm", supervisor_query, kTurn},
    {"supervisor_dispatch_agent", supervisor_dispatch, kTurn},
    {"agent_diff_extract", extract_diff},
    {"agent_diff_validate", validate_diff_request},
    {"agent_diff_apply", apply_diff_selection},
    {"agent_efficiency_stats", efficiency_stats},
    {"agent_efficiency_ledger_stats", efficiency_stats},
    {"efficiency_ledger_stats", efficiency_stats},
    {"agent_efficiency_tail", efficiency_tail},
    {"agent_efficiency_ledger_tail", efficiency_ledger_tail},
    {"efficiency_ledger_tail", efficiency_ledger_tail},
    {"agent_external_sessions_list", external_sessions_list},
    {"agent_external_session_excerpt", external_session_excerpt},
    {"agent_external_session_continue_prompt", external_session_continue_prompt},
    {"agent_runner_status", runner_status},
}};

// A linear scan where the first match wins, so a second row with the same name would never be
// reached. The comparison is exact: "Skills_list" does not find skills_list.
const AgentCommand* find(std::string_view cmd) {
  for (const auto& command : kCommands) {
    if (command.name == cmd) return &command;
  }
  return nullptr;
}

}  // namespace

// Lists the whole table without looking at needs, so it includes names that dispatch would decline
// for a context lacking the capability.
std::span<const AgentCommand> agent_commands() {
  return kCommands;
}

// Two layers of result: an empty optional means the command was not taken and no handler ran,
// while an error inside the answer means a handler took it and failed. Callers must keep the two
// apart, or a failed command would be passed on as if unknown.
std::optional<protocol::Answer> dispatch_agent_command(std::string_view cmd,
                                                       const nlohmann::json& args,
                                                       AgentContext& ctx) {
  const AgentCommand* command = find(cmd);
  // The null handler test also covers surplus array elements. If the size exceeded the rows, the
  // rest would have an empty name and a null handler, and an empty command name would find one of
  // them.
  if (!command || !command->handler) return std::nullopt;
  // Without run_turn, agent_chat_send is declined, and so is agent_chat_cancel, which carries the
  // same mark. agent_chat_continue is not affected, because it depends on continue_turn alone.
  if (command->needs == Needs::TurnEngine && !ctx.turn.run_turn) return std::nullopt;
  if (command->needs == Needs::Continuation && !ctx.turn.continue_turn) return std::nullopt;
  // agent_tool_approve stops here when no tool can be run, whereas agent_tool_deny has no mark and
  // still works.
  if (command->needs == Needs::ToolDispatch && !ctx.turn.dispatch_tool) return std::nullopt;
  // Each value of Needs other than Nothing has its own line in this group. A value added to the
  // enum without one would let its handler run with the capability unset.
  if (command->needs == Needs::NestedJobs && !ctx.turn.run_nested_job) return std::nullopt;
  return command->handler(args, ctx);
}

}  // namespace zelk::agent

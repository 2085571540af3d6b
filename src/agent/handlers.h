/*
 * Gives the agent commands one shape: JSON arguments and the agent context go in, and a JSON value
 * or a protocol error comes out. As all handlers share one function type, a caller can treat them
 * alike and needs only the name to choose one. What lasts between calls is reached through the
 * context, not through this header; the ledger and orchestration handlers take the lock they need
 * themselves, so a caller brings none. JSON is only forward-declared here, so a file that builds
 * arguments or reads answers must include the full nlohmann header.
 */
#pragma once
// The agent command handlers built so far, one group per file.
#include <nlohmann/json_fwd.hpp>

#include "agent/context.h"
#include "protocol/answer.h"

namespace zelk::agent {

// conversation_commands.cpp
protocol::Answer chat_history(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer chat_get(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer chat_search(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer chat_clear(const nlohmann::json& args, AgentContext& ctx);

// turn_commands.cpp
protocol::Answer chat_send(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer chat_continue(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer chat_cancel(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer chat_compact(const nlohmann::json& args, AgentContext& ctx);

// catalogue_commands.cpp
protocol::Answer chat_providers(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer chat_list_models(const nlohmann::json& args, AgentContext& ctx);

// tool_listing_commands.cpp
protocol::Answer chat_tools(const nlohmann::json& args, AgentContext& ctx);

// permission_commands.cpp
protocol::Answer permission_resolve(const nlohmann::json& args, AgentContext& ctx);

// slash_commands.cpp
protocol::Answer chat_slash_commands(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer chat_custom_commands_expand(const nlohmann::json& args, AgentContext& ctx);

// skill_commands.cpp
protocol::Answer skills_list(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer skills_get(const nlohmann::json& args, AgentContext& ctx);

// supervisor_commands.cpp
protocol::Answer supervisor_query(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer supervisor_dispatch(const nlohmann::json& args, AgentContext& ctx);

// plan_commands.cpp
protocol::Answer chat_set_mode(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer chat_set_binding(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer chat_execute_plan(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer chat_plan_update(const nlohmann::json& args, AgentContext& ctx);

// scout_commands.cpp
protocol::Answer scout_get(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer scout_set(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer scout_absorb_text(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer scout_absorb_sources(const nlohmann::json& args, AgentContext& ctx);

// mission_commands.cpp
protocol::Answer mission_chip(const nlohmann::json& args, AgentContext& ctx);
// Needs a conversation id and a `goal`; `done_when` may be left out. The answer is the
// conversation's view after the save.
protocol::Answer mission_set_goal(const nlohmann::json& args, AgentContext& ctx);

// external_session_commands.cpp
protocol::Answer external_sessions_list(const nlohmann::json& args, AgentContext& ctx);
// Answers the excerpt as a plain JSON string. A transcript that can't be read gives the reader's
// error, not an empty text.
protocol::Answer external_session_excerpt(const nlohmann::json& args, AgentContext& ctx);
// Only `path` decides which transcript is read; `kind`, `session_id` and `resume_command` just
// fill in the wording of the prompt.
protocol::Answer external_session_continue_prompt(const nlohmann::json& args, AgentContext& ctx);

// tool_approval_commands.cpp
protocol::Answer tool_prepare(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer tool_approve(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer tool_deny(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer tool_pending(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer tool_get(const nlohmann::json& args, AgentContext& ctx);

// tool_execution_commands.cpp
protocol::Answer tool_execute(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer tool_handle_batch(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer tool_execute_isolated(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer runner_status(const nlohmann::json& args, AgentContext& ctx);

// tool_audit_commands.cpp
protocol::Answer tool_audit(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer tool_timeline(const nlohmann::json& args, AgentContext& ctx);

// ask_user_commands.cpp
protocol::Answer ask_user_answer(const nlohmann::json& args, AgentContext& ctx);

// credential_commands.cpp
protocol::Answer credential_put(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer credential_list(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer credential_delete(const nlohmann::json& args, AgentContext& ctx);

// probe_commands.cpp
protocol::Answer probe_provider(const nlohmann::json& args, AgentContext& ctx);

// mcp_commands.cpp
protocol::Answer mcp_list(const nlohmann::json& args, AgentContext& ctx);
// `result` in the answer can change its type: when its compact JSON is longer than the tool
// runner's output cap it becomes a cut string, so a client must not count on an object there.
protocol::Answer mcp_call(const nlohmann::json& args, AgentContext& ctx);
// Unlike the list and the call, this one refuses when no workspace root is given.
protocol::Answer mcp_approve(const nlohmann::json& args, AgentContext& ctx);

// diff_commands.cpp
protocol::Answer extract_diff(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer validate_diff_request(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer apply_diff_selection(const nlohmann::json& args, AgentContext& ctx);

// ledger_commands.cpp
protocol::Answer efficiency_stats(const nlohmann::json& args, AgentContext& ctx);
// Answers a bare array, oldest entry first. `limit` is 20 when absent and is held between 1 and
// 100, so 500 gives at most 100 entries.
protocol::Answer efficiency_tail(const nlohmann::json& args, AgentContext& ctx);
// Answers an object with `entries`, `path` and `stats`. `limit` is 24 when absent and is held
// between 1 and 200. The statistics may cover more entries than are listed, because at least the
// summary's sample size is asked for.
protocol::Answer efficiency_ledger_tail(const nlohmann::json& args, AgentContext& ctx);

// orchestration_commands.cpp
protocol::Answer orchestration_start(const nlohmann::json& args, AgentContext& ctx);
// Reading the ready jobs does not mark them: asked twice with no change between, it offers the
// same jobs. A client that takes jobs reports them through orchestration_mark_inflight.
protocol::Answer orchestration_ready(const nlohmann::json& args, AgentContext& ctx);
// Answers the whole run, in the same form that the mark, complete, retry and cancel commands
// answer after their change.
protocol::Answer orchestration_get(const nlohmann::json& args, AgentContext& ctx);
// Reads no arguments and answers the runs in full, not just their ids.
protocol::Answer orchestration_list_runs(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer orchestration_catalog(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer orchestration_job_prompt(const nlohmann::json& args, AgentContext& ctx);
// Takes a list of job ids or a single one, besides the run's id.
protocol::Answer orchestration_mark_inflight(const nlohmann::json& args, AgentContext& ctx);
// Needs both the run's id and the job's. An outcome the run does not accept is answered as a
// conflict.
protocol::Answer orchestration_complete_job(const nlohmann::json& args, AgentContext& ctx);
// Works on the run as a whole and reads no job id.
protocol::Answer orchestration_retry(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer orchestration_cancel(const nlohmann::json& args, AgentContext& ctx);
protocol::Answer orchestration_export(const nlohmann::json& args, AgentContext& ctx);
// Answers a plain JSON string and needs no run.
protocol::Answer orchestration_help(const nlohmann::json& args, AgentContext& ctx);

// orchestration_wave.cpp
protocol::Answer orchestration_run_wave(const nlohmann::json& args, AgentContext& ctx);

}  // namespace zelk::agent

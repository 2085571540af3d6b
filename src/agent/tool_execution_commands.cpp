// agent_tool_execute, agent_tool_handle_batch and agent_tool_execute_isolated: running calls
// the tool runner holds, or a batch of new ones, outside any model turn. None of them writes
// into a conversation; only approvals and denials do.
#include <chrono>
#include <nlohmann/json.hpp>

#include "agent/handlers.h"
#include "agent/tool_call_args.h"
#include "agent_state/conversation_view.h"
#include "agent_state/workspace_roots.h"
#include "json/args.h"

namespace zelk::agent {
namespace {

using Json = nlohmann::json;
using protocol::Error;

struct CallDefaults {
  std::optional<std::string> conversation_id;
  std::optional<std::string> workspace_root;
  std::optional<std::string> mode;
};

// Runs a claimed call in the agent-runner process and records its outcome in the runner, so
// the call counts as run (and cannot run again) like one run in process.
protocol::Answer run_isolated(AgentContext& ctx, const tools::ToolInvocation& call) {
  auto& runner = *ctx.state->tool_runner;
  const auto started = std::chrono::steady_clock::now();
  auto response = ctx.isolated_runner(call.tool_name, call.arguments_json, call.workspace_root);
  const auto duration_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - started)
                                     .count());
  std::expected<tools::ToolResult, std::string> outcome =
      !response          ? std::unexpected(response.error())
      : response->result ? std::expected<tools::ToolResult, std::string>(*response->result)
                         : std::unexpected(response->error.value_or("agent-runner failed"));
  // A call whose exchange failed did not finish: it is recorded as failed, never left running.
  tools::ToolResult recorded =
      outcome ? *outcome : tools::ToolResult{call.id, outcome.error(), false};
  (void)runner.finish_tool_invocation(call.id, std::move(recorded), duration_ms);
  if (!outcome) return std::unexpected(Error(outcome.error()));
  return tools::write_tool_result(*outcome);
}

}  // namespace

protocol::Answer tool_execute(const Json& args, AgentContext& ctx) {
  auto id = json::arg_string_any(args, {"id"});
  if (!id) return std::unexpected(Error::invalid_argument("id required"));
  auto ran = ctx.turn.dispatch_tool(*id);
  if (!ran) return std::unexpected(Error(ran.error()));
  return std::move(*ran);
}

protocol::Answer tool_handle_batch(const Json& args, AgentContext& ctx) {
  const CallDefaults defaults{json::arg_string_any(args, {"conversation_id", "conversationId"}),
                              agent_state::workspace_root_from_args(*ctx.core, args),
                              json::arg_string_any(args, {"mode"})};
  Json calls = Json::array();
  if (args.is_object()) {
    if (auto found = args.find("calls"); found != args.end() && found->is_array()) calls = *found;
  }
  Json executed = Json::array();
  Json pending = Json::array();
  Json failed = Json::array();
  for (const auto& call : calls) {
    auto tool_name = json::arg_string_any(call, {"tool_name", "toolName"});
    if (!tool_name) {
      failed.push_back({{"error", "tool_name required"}});
      continue;
    }
    auto conversation_id = json::arg_string_any(call, {"conversation_id", "conversationId"});
    auto workspace_root = json::arg_string_any(call, {"workspace_root", "workspaceRoot"});
    auto mode = json::arg_string_any(call, {"mode"});
    auto prepared = ctx.state->tool_runner->prepare_tool_invocation(
        *tool_name, tool_call_argument_text(call),
        conversation_id ? conversation_id : defaults.conversation_id,
        workspace_root ? workspace_root : defaults.workspace_root,
        agent_state::parse_conversation_mode(mode ? mode : defaults.mode));
    if (!prepared) {
      failed.push_back({{"tool", *tool_name}, {"error", prepared.error()}});
      continue;
    }
    Json record = tools::write_tool_invocation(*prepared);
    if (prepared->status != tools::InvocationStatus::Approved) {
      pending.push_back(std::move(record));
      continue;
    }
    auto ran = ctx.turn.dispatch_tool(prepared->id);
    if (ran) {
      executed.push_back({{"invocation", std::move(record)}, {"result", std::move(*ran)}});
    } else {
      failed.push_back({{"invocation", std::move(record)}, {"error", ran.error()}});
    }
  }
  return Json{{"executed", std::move(executed)},
              {"pending", std::move(pending)},
              {"failed", std::move(failed)}};
}

protocol::Answer tool_execute_isolated(const Json& args, AgentContext& ctx) {
  auto id = json::arg_string_any(args, {"id"});
  if (!id) return std::unexpected(Error::invalid_argument("id required"));
  auto& runner = *ctx.state->tool_runner;
  auto call = runner.get_tool_invocation(*id);
  if (!call) return std::unexpected(Error::not_found("invocation not found: " + *id));
  // Asking for the isolated run approves a waiting call; a denied or settled call is refused
  // below like on the in-process path, never run.
  if (call->status == tools::InvocationStatus::PendingApproval) {
    (void)runner.approve_tool_invocation(*id, call->param_fingerprint);
  }
  if (!ctx.isolated_runner) {
    auto ran = ctx.turn.dispatch_tool(*id);
    if (!ran) return std::unexpected(Error(ran.error()));
    return std::move(*ran);
  }
  // One step from approved to running: of several runs of one call only one goes ahead.
  auto claimed = runner.claim_tool_invocation(*id);
  if (!claimed) return std::unexpected(Error(claimed.error()));
  return run_isolated(ctx, *claimed);
}

protocol::Answer runner_status(const Json&, AgentContext& ctx) {
  if (ctx.runner_status) return ctx.runner_status();
  return Json{{"available", false},
              {"binary", nullptr},
              {"host", "zelk-host"},
              {"mode", "in_process_fallback"}};
}

}  // namespace zelk::agent

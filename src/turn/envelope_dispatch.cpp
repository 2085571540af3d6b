/*
 * Runs one recorded tool invocation and returns its result as JSON. An optional checkpoint comes
 * first, then the runner executes the call, and an envelope it produced is routed to its handler.
 * If the result is still a failure after that, a file-changing tool leaves a repair hint in its
 * conversation for the next turn.
 */
#include "turn/envelope_dispatch.h"

#include <nlohmann/json.hpp>

#include "agent_state/conversation_access.h"
#include "text/ascii.h"
#include "turn/envelope_routes.h"
#include "turn/task_hints.h"
#include "turn/workspace_callbacks.h"

namespace zelk::turn {
namespace {

bool mutates_files(std::string_view tool_name) {
  const std::string lower = text::ascii_lower(tool_name);
  return lower.find("edit") != std::string::npos || lower.find("write") != std::string::npos ||
         lower.find("apply_diff") != std::string::npos;
}

// After a failed file change the next turn starts with a repair block naming the tool.
void leave_repair_hint(TurnEngineContext& ctx, std::string_view invocation_id,
                       const std::string& conversation_id) {
  // An unknown invocation or a tool that changes no files leaves the hint alone, though the
  // conversation is saved all the same.
  const auto invocation = ctx.state->tool_runner->get_tool_invocation(invocation_id);
  if (invocation && mutates_files(invocation->tool_name)) {
    auto table = ctx.state->conversations.lock();
    if (auto it = table->find(conversation_id); it != table->end()) {
      it->second.session_memory.client_ir = build_tool_repair_prompt({invocation->tool_name}, {});
    }
  }
  (void)agent_state::persist_conversation(*ctx.core, *ctx.state, conversation_id);
}

}  // namespace

std::expected<nlohmann::json, std::string> dispatch_tool_envelope(
    TurnEngineContext& ctx, std::string_view invocation_id,
    const EnvelopeDispatchOptions& options) {
  tools::ToolRunner& runner = *ctx.state->tool_runner;
  const auto before = runner.get_tool_invocation(invocation_id);
  // The checkpoint has to precede execution to capture the state before the change. It needs a
  // known invocation, a caller that asks for it and a hook that is set.
  if (before && options.checkpoint_before_mutation && ctx.hooks.checkpoint_before_mutation) {
    ctx.hooks.checkpoint_before_mutation(before->tool_name, before->conversation_id,
                                         before->workspace_root);
  }

  auto execution =
      runner.execute_tool_invocation(invocation_id, workspace_path_check(*ctx.core),
                                     workspace_lister(*ctx.core), options.cancel);
  // An error here means there is no result to route or report. A tool that ran and failed arrives
  // instead as a result with success false.
  if (!execution) return std::unexpected(execution.error());
  tools::ToolResult& result = execution->result;
  // The record as it ran: the envelope is routed by its own tool.
  if (const auto ran = runner.get_tool_invocation(invocation_id); ran && execution->envelope) {
    route_envelope(ctx, *ran, *execution->envelope, result, options.cancel);
  }

  // Checked after routing, on the same result object that was handed to the route. A call outside
  // a conversation has nowhere to keep a hint.
  if (!result.success && before && before->conversation_id) {
    leave_repair_hint(ctx, invocation_id, *before->conversation_id);
  }
  return tools::write_tool_result(result);
}

}  // namespace zelk::turn

/*
 * Takes a single tool call through the runner: prepare, approve, dispatch. A call that cannot be
 * prepared becomes a failed outcome, and one that needs the user's word becomes a pending approval
 * and is not dispatched. The others are dispatched by the invocation id that preparation gave, and
 * only a refusal there is returned as an error.
 */
#include "turn/tool_call_run.h"

#include <nlohmann/json.hpp>

#include "text/utf8.h"
#include "tools/runner.h"
#include "turn/envelope_dispatch.h"
#include "turn/push_approval.h"

namespace zelk::turn {

// Trimming serves the blank test only; other text is passed on as it is, with its outer
// whitespace.
std::string call_arguments(const provider::ToolCall& call) {
  if (text::trim_whitespace(call.arguments).empty()) return "{}";
  return call.arguments;
}

protocol::Result<ToolCallOutcome> run_tool_call(TurnEngineContext& ctx, const ToolCallScope& scope,
                                                const provider::ToolCall& call) {
  tools::ToolRunner& runner = *ctx.state->tool_runner;
  auto prepared = runner.prepare_tool_invocation(
      call.name, call_arguments(call), scope.conversation_id, scope.workspace_root, scope.mode);
  if (!prepared) return ToolCallOutcome{std::nullopt, "error: " + prepared.error(), false};
  const tools::ToolInvocation& invocation = *prepared;

  if (invocation.status != tools::InvocationStatus::Approved) {
    // Only the grade "confirm" can be approved here. An unapproved call of another grade goes to
    // the user even with auto_handle_tools on.
    if (scope.auto_handle_tools && invocation.grade == "confirm") {
      // A refused approval shows in the dispatch that follows.
      (void)runner.approve_tool_invocation(invocation.id, invocation.param_fingerprint);
    } else {
      nlohmann::json approval = {{"id", invocation.id},
                                 {"tool_name", invocation.tool_name},
                                 {"grade", invocation.grade},
                                 {"arguments_json", invocation.arguments_json},
                                 {"param_fingerprint", invocation.param_fingerprint},
                                 {"tool_call_id", call.id}};
      if (auto url = push_url_for_approval(*ctx.core, invocation, scope.cancel)) {
        approval["push_url"] = std::move(*url);
      }
      return ToolCallOutcome{std::move(approval), "", false};
    }
  }

  auto dispatched = dispatch_tool_envelope(ctx, invocation.id, {.cancel = scope.cancel});
  if (!dispatched) return std::unexpected(protocol::Error(dispatched.error()));
  // A field that is missing or of the wrong type leaves the default, so a reply without a boolean
  // `success` counts as failed.
  ToolCallOutcome outcome;
  if (auto it = dispatched->find("output"); it != dispatched->end() && it->is_string()) {
    outcome.output = it->get<std::string>();
  }
  if (auto it = dispatched->find("success"); it != dispatched->end() && it->is_boolean()) {
    outcome.success = it->get<bool>();
  }
  return outcome;
}

}  // namespace zelk::turn

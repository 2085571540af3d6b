#pragma once
// One tool call of a batch through the tool runner: prepared, approved when the turn may
// approve it, and carried out; or set aside for the user's approval.
#include <optional>
#include <string>

#include "conversation/records.h"
#include "protocol/answer.h"
#include "provider/request.h"
#include "runtime/cancellation.h"
#include "turn/engine.h"

namespace zelk::turn {

struct ToolCallScope {
  std::string conversation_id;
  std::optional<std::string> workspace_root;
  conversation::ConversationMode mode = conversation::ConversationMode::Agent;
  // Calls graded "confirm" are approved without asking.
  bool auto_handle_tools = false;
  // The turn's stop: it ends the child programs of the call that runs.
  std::optional<runtime::CancellationToken> cancel{};
};

struct ToolCallOutcome {
  // Set when the call waits for the user: {id, tool_name, grade, arguments_json,
  // param_fingerprint, tool_call_id}, and push_url for a push.
  std::optional<nlohmann::json> pending_approval;
  std::string output;
  bool success = false;
};

// The arguments the runner is given: the call's text, or "{}" when that is blank.
std::string call_arguments(const provider::ToolCall& call);

// A call the runner refuses to prepare (unknown tool, a tool the mode forbids, the network
// rate limit) comes back as a failed result "error: <reason>" so the model can correct
// itself. Only the runner refusing to run an approved call fails the call.
protocol::Result<ToolCallOutcome> run_tool_call(TurnEngineContext& ctx, const ToolCallScope& scope,
                                                const provider::ToolCall& call);

}  // namespace zelk::turn

#pragma once
// What every agent command is handed: the shared objects of the host and the turn engine's
// entry points.
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "agent_state/state.h"
#include "protocol/answer.h"
#include "runtime/cancellation.h"
#include "tools/records.h"
#include "turn/nested_job.h"
#include "turn/turn_request.h"

namespace zelk::core {
class CoreService;
}
namespace zelk::protocol {
class EventSink;
}

namespace zelk::agent {

// The turn engine as the chat turn commands reach it; start-up fills it in once the engine
// exists. While `run_turn` is empty those commands are declined. The commands read their
// arguments into the request structs; the engine never sees the JSON.
struct TurnEngine {
  // One turn from its request to its result object.
  std::function<protocol::Answer(const turn::TurnRequest& request)> run_turn;
  // Resumes a turn whose tool loop paused for approvals.
  std::function<protocol::Answer(const turn::ContinueRequest& request)> continue_turn;
  // Runs one approved call of the tool runner and routes its envelope: the tool result
  // {"tool_call_id", "output", "success"} or the refusal or routing error text. The commands
  // that run calls are declined while it is empty.
  std::function<std::expected<nlohmann::json, std::string>(std::string_view invocation_id)>
      dispatch_tool;
  // Runs one job as a child turn in the job's own conversation and answers its job result;
  // firing `stop` cancels the child. The wave runner is declined while it is empty.
  std::function<nlohmann::json(const turn::PoolJob& job, const turn::NestedJobParent& parent,
                               const std::optional<std::string>& workspace_root,
                               const runtime::CancellationToken& stop)>
      run_nested_job;
};

// What the separate agent-runner process answers for one call.
struct IsolatedRunResponse {
  std::optional<tools::ToolResult> result;
  std::optional<std::string> error;
};

// Runs one call in the agent-runner process: its response, or the exchange's error text.
// Empty when no runner program was found at start-up; calls then run in process.
using IsolatedToolRunner = std::function<std::expected<IsolatedRunResponse, std::string>(
    const std::string& tool_name, const std::string& arguments_json,
    const std::optional<std::string>& workspace_root)>;

struct AgentContext {
  std::shared_ptr<core::CoreService> core;
  std::shared_ptr<agent_state::AgentHostState> state;
  std::shared_ptr<protocol::EventSink> events;
  TurnEngine turn;
  IsolatedToolRunner isolated_runner;
  // The runner location's status report ({"available", "binary", "host", "mode"}).
  std::function<nlohmann::json()> runner_status;

  // Test seam: runs after an approval was recorded and before the approved call runs, so
  // tests can hold many approvals of one call in that window.
  std::function<void(std::string_view invocation_id)> after_approval_for_tests;
};

}  // namespace zelk::agent

#pragma once
// The host side of the agent tools the tool runner does not run itself: the runner answers
// such a call with an envelope naming the tool and its arguments, and this dispatcher runs
// the tool against the core service and the agent host state.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "host_tools/reply.h"
#include "runtime/cancellation.h"

namespace zelk::core {
class CoreService;
}
namespace zelk::agent_state {
class AgentHostState;
}
namespace zelk::tasks {
struct TaskRegistry;
}

namespace zelk::host_tools {

// What the turn hands over with one host-tool output.
struct HostToolContext {
  core::CoreService& core;
  agent_state::AgentHostState& state;
  std::optional<std::string> conversation_id;
  // The invocation's own workspace folder; a root named by the model must lie under the
  // current workspace roots, else this one is used.
  std::optional<std::string> workspace_root;
  // Time limit of zelk_terminal_exec run as a child process.
  std::chrono::nanoseconds exec_timeout = std::chrono::seconds(60);
  // The turn's stop: it ends every child program the tool started (exec, git, adb).
  std::optional<runtime::CancellationToken> cancel{};
  // The run's agent tasks, for the task timeline; none when the host keeps no tasks.
  tasks::TaskRegistry* task_registry = nullptr;
};

// The output of one host-tool invocation, `invoked_tool` being the invocation's own tool.
// Only an output that is one whole JSON object with the marker true is dispatched, and only
// when the tool it names is the invocation's own; anything else comes back unchanged.
HostToolReply dispatch_host_tool_call(std::string_view invoked_tool, const std::string& output,
                                      HostToolContext& ctx);

// `named`, the root a model named, kept only when it lies under the current workspace roots;
// otherwise `own`, the invocation's own root.
std::optional<std::string> root_within_workspaces(core::CoreService& core,
                                                  const std::optional<std::string>& named,
                                                  const std::optional<std::string>& own);

// What the model sees of a reply, and whether the tool result counts as successful.
struct HostToolOutcome {
  std::string output;
  bool success = true;
};
HostToolOutcome host_tool_outcome(const HostToolReply& reply);

}  // namespace zelk::host_tools

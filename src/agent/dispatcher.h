#pragma once
// The agent module stop: the agent, credential, skills and supervisor command names.
// A name whose handler is not built yet is declined like a name that is not ours, so the
// command moves on along the chain and ends as "not yet wired".
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string_view>

#include "agent/context.h"
#include "protocol/answer.h"

namespace zelk::agent {

using AgentHandler = protocol::Answer (*)(const nlohmann::json& args, AgentContext& ctx);

// TurnEngine: declined while the context has no turn engine; Continuation: while it has no
// way to resume a paused turn; ToolDispatch: while it has no way to run a tool call;
// NestedJobs: while it has no way to run a child turn as a job.
enum class Needs { Nothing, TurnEngine, Continuation, ToolDispatch, NestedJobs };

struct AgentCommand {
  std::string_view name;
  AgentHandler handler;  // nullptr: declined until its handler exists
  Needs needs = Needs::Nothing;
};

std::span<const AgentCommand> agent_commands();

// nullopt for a name that is not exactly one of ours (case-sensitive, nothing trimmed), and
// for one of ours whose handler or turn engine is missing. The arguments are not read then.
std::optional<protocol::Answer> dispatch_agent_command(std::string_view cmd,
                                                       const nlohmann::json& args,
                                                       AgentContext& ctx);

}  // namespace zelk::agent

#pragma once
// What every agent command is handed: the shared objects of the host and the turn engine's
// entry points.
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "agent_state/state.h"
#include "protocol/answer.h"

namespace zelk::core {
class CoreService;
}
namespace zelk::protocol {
class EventSink;
}

namespace zelk::agent {

// The turn engine as the chat turn commands reach it; start-up fills it in once the engine
// exists. While `run_turn` is empty those commands are declined.
struct TurnEngine {
  // One turn from the request's arguments to its result object.
  std::function<protocol::Answer(const nlohmann::json& args)> run_turn;
  // Resumes a turn whose tool loop paused for approvals.
  std::function<protocol::Answer(const nlohmann::json& args)> continue_turn;
};

struct AgentContext {
  std::shared_ptr<core::CoreService> core;
  std::shared_ptr<agent_state::AgentHostState> state;
  std::shared_ptr<protocol::EventSink> events;
  TurnEngine turn;
};

}  // namespace zelk::agent

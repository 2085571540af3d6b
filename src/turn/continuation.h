#pragma once
// Resuming a turn whose tool loop paused for approvals or questions: once nothing waits, the
// paused loop's messages go back to the model for at most six more rounds, which may pause
// again.
#include <nlohmann/json_fwd.hpp>

#include "protocol/answer.h"
#include "turn/engine.h"

namespace zelk::turn {

inline constexpr std::uint32_t kContinuationRounds = 6;

// The reply object of the continuation ({"continued": false, ...} when there is nothing to
// run yet), or "conversation_id required", "No API key for continue after tools", or the
// error of a call the runner refuses to run or of a failed save.
protocol::Answer continue_agent_turn_after_tools(TurnEngineContext& ctx,
                                                 const nlohmann::json& args);

}  // namespace zelk::turn

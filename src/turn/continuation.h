#pragma once
// Resuming a turn whose tool loop paused for approvals or questions: once nothing waits, the
// paused loop's messages go back to the model for at most six more rounds, which may pause
// again.
#include "protocol/answer.h"
#include "turn/engine.h"
#include "turn/turn_request.h"

namespace zelk::turn {

inline constexpr std::uint32_t kContinuationRounds = 6;

// The reply object of the continuation ({"continued": false, ...} when there is nothing to
// run yet), or "No API key for continue after tools", or the error of a call the runner
// refuses to run or of a failed save.
protocol::Answer continue_agent_turn_after_tools(TurnEngineContext& ctx,
                                                 const ContinueRequest& request);

}  // namespace zelk::turn

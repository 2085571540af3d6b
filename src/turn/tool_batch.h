#pragma once
// The tool calls of one model reply, run as a batch: each call is prepared, approved or set
// aside for the user, and carried out; results go back to the model and into the
// conversation. After the batch the turn goes on, pauses for approvals and questions, or
// stops because tools keep failing. Internal to the turn engine.
#include <cstdint>
#include <vector>

#include "protocol/answer.h"
#include "provider/request.h"
#include "turn/turn_run.h"

namespace zelk::turn {

// The breaker's text, recorded as the turn's last words when it trips.
inline constexpr std::string_view kBreakerText =
    "Stopped after three consecutive all-failure tool batches. The last tool error is the "
    "active blocker; change the path, arguments, permissions, or approach before retrying.";
inline constexpr std::uint64_t kBreakerStreak = 3;

// The running turn as its batch sees it.
struct BatchTurn {
  TurnEngineContext& ctx;
  const TurnSettings& turn;
  const runtime::CancellationToken& token;
  std::vector<provider::ChatRequestMessage>& messages;
  RoundsResult& result;
  std::uint32_t round = 0;
};

enum class AfterBatch { NextRound, Paused, BreakerTripped, Cancelled };

// Errors end the turn: a call the runner refuses to run or a failed save. Once the turn's
// token fires no further call starts, and the batch ends without pausing.
protocol::Result<AfterBatch> run_tool_batch(BatchTurn& batch,
                                            const std::vector<provider::ToolCall>& calls);

// The streak after a batch: reset by any success, grown by a batch of only failures, left
// as it is when nothing ran. Answers whether the breaker trips.
bool update_failure_streak(std::uint64_t& streak, std::uint32_t successes, std::uint32_t failures,
                           bool any_result);

}  // namespace zelk::turn

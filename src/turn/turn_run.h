#pragma once
// The state one turn carries from its set-up through its rounds to its end. Internal to the
// turn engine.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "conversation/records.h"
#include "membership/routing.h"
#include "provider/kinds.h"
#include "provider/request.h"
#include "runtime/cancellation.h"
#include "turn/engine.h"
#include "turn/reviewer_points.h"
#include "turn/stream_events.h"

namespace zelk::turn {

// Length cuts continued before the rounds give up: a model that always stops at its token
// limit would otherwise be asked again for ever.
inline constexpr std::uint32_t kMaxLengthContinuations = 3;

struct TurnSettings {
  std::string message;
  std::string provider;
  provider::ProviderKind kind = provider::ProviderKind::OpenAI;
  std::string user_model;
  std::string conversation_id;
  std::string request_id;
  bool bridge = false;
  std::optional<std::string> agent_id;
  bool deep_think = false;
  bool research = false;
  bool extremity = false;
  std::vector<std::string> skill_notes;
  std::optional<std::string> workspace_root;
  std::optional<std::string> mention_context;
  std::string base_url;
  std::optional<std::string> api_key;
  bool official = false;
  std::optional<std::string> selected_scheme_id;
  bool tools_enabled = true;
  bool auto_handle_tools = false;
  conversation::ConversationMode mode = conversation::ConversationMode::Agent;
  std::uint32_t max_tool_rounds = 6;

  TurnStream stream(protocol::EventSink* sink) const {
    return {sink, conversation_id, request_id, bridge, agent_id};
  }
};

// What the rounds leave for the end of the turn. The lists describe the last attempt.
struct RoundsResult {
  std::string turn_text;
  std::optional<std::string> stream_error;
  bool cancelled = false;
  std::uint32_t tool_rounds = 0;
  std::vector<nlohmann::json> pending_approvals;
  std::vector<nlohmann::json> pending_questions;
  std::vector<nlohmann::json> tool_results;
  std::vector<provider::ToolCall> tool_calls;
  std::string exec_model;
  std::vector<std::string> tried;
  std::optional<membership::StallReason> stall_reason;
  std::uint32_t length_continuations = 0;
  // Consecutive batches in which every call that ran failed (saturating), and whether
  // they stopped the turn.
  std::uint64_t failed_batch_streak = 0;
  bool breaker_tripped = false;
  ReviewerState reviewer;
};

// Registers the turn's cancellation token for its conversation, cancelling the token of a
// turn that is still running there. The token starts cancelled when the host is stopping or
// a cancel of the conversation came after the request `arrival` that asked for the turn.
runtime::CancellationToken register_turn_token(agent_state::AgentHostState& state,
                                               const std::string& conversation_id,
                                               std::uint64_t arrival = 0);
// Removes the conversation's entry only when it is still this turn's token: a newer turn's
// token stays, so that turn can still be cancelled.
void release_turn_token(agent_state::AgentHostState& state, const std::string& conversation_id,
                        const runtime::CancellationToken& token);

// The rounds of a turn with a key; "conversation missing" when the conversation left the
// table after the first save.
protocol::Result<RoundsResult> run_model_rounds(TurnEngineContext& ctx, const TurnSettings& turn,
                                                const runtime::CancellationToken& token);

// The end of a turn after its rounds: the closing event, the judgement, the ledger line and
// the result object.
protocol::Answer finish_turn(TurnEngineContext& ctx, const TurnSettings& turn,
                             const runtime::CancellationToken& token, RoundsResult rounds);

}  // namespace zelk::turn

#pragma once
// The events by which the front end follows a turn ("agent-chat-stream", and "chat-response"
// for a bridged turn), and the assistant text a turn adds to its conversation.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "agent_state/state.h"
#include "protocol/event_sink.h"

namespace zelk::turn {

// Where one turn's events go and whom they name.
struct TurnStream {
  protocol::EventSink* sink = nullptr;
  std::string conversation_id;
  std::string request_id;
  bool bridge = false;
  std::optional<std::string> agent_id;
};

// One stream event: the seven base keys, then every key of `extras` when it is an object
// (replacing a base key of the same name); for a bridged turn also its chat response.
void emit_turn_stream_event(const TurnStream& stream, std::string_view delta, bool done,
                            const std::optional<std::string>& error,
                            const nlohmann::json* extras = nullptr);

// Appends an assistant message to the conversation in the table; a conversation that is not
// there is left alone. Does not save.
void record_turn_message(agent_state::AgentHostState& state, std::string_view conversation_id,
                         std::string text);

}  // namespace zelk::turn

#include "turn/stream_events.h"

#include <array>
#include <nlohmann/json.hpp>

#include "provider/messages.h"
#include "text/uuid.h"

namespace zelk::turn {
namespace {

// The only extras a supervising agent is shown.
constexpr std::array<std::string_view, 3> kBridgedExtras = {"cancelled", "pending_approvals",
                                                            "tool_result"};

nlohmann::json error_value(const std::optional<std::string>& error) {
  return error ? nlohmann::json(*error) : nlohmann::json(nullptr);
}

}  // namespace

void emit_turn_stream_event(const TurnStream& stream, std::string_view delta, bool done,
                            const std::optional<std::string>& error, const nlohmann::json* extras) {
  if (!stream.sink) return;
  nlohmann::json payload = {{"conversation_id", stream.conversation_id},
                            {"request_id", stream.request_id},
                            {"delta", delta},
                            {"done", done},
                            {"cancelled", false},
                            {"timed_out", false},
                            {"error", error_value(error)}};
  const bool object_extras = extras && extras->is_object();
  if (object_extras) {
    for (const auto& [key, value] : extras->items()) payload[key] = value;
  }
  protocol::emit_event(*stream.sink, "agent-chat-stream", payload);
  if (!stream.bridge) return;

  nlohmann::json response = {{"request_id", stream.request_id},
                             {"agent_id", stream.agent_id.value_or("supervisor")},
                             {"delta", delta},
                             {"done", done},
                             {"error", error_value(error)}};
  if (object_extras) {
    for (std::string_view key : kBridgedExtras) {
      if (auto it = extras->find(key); it != extras->end()) response[std::string(key)] = *it;
    }
  }
  protocol::emit_event(*stream.sink, "chat-response", response);
}

void record_turn_message(agent_state::AgentHostState& state, std::string_view conversation_id,
                         std::string text) {
  auto table = state.conversations.lock();
  auto it = table->find(conversation_id);
  if (it == table->end()) return;
  conversation::push_conversation_message(
      it->second, provider::new_message(text::Uuid::new_v4().to_string(),
                                        conversation::Role::Assistant, std::move(text)));
}

}  // namespace zelk::turn

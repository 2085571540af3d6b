/*
 * Writes a turn's progress to the event sink as one-line JSON and appends assistant text to a
 * stored conversation. emit_turn_stream_event lays out the base members and the extras as two
 * key-sorted lists, and write_event merges them straight into the output string. A bridged turn
 * gets a second, smaller event from the same arguments. Members hold views and pointers into the
 * caller's strings and JSON, so what they refer to must outlive the write. record_turn_message
 * does not use the sink and works on the conversation table under its lock.
 */
#include "turn/stream_events.h"

#include <array>
#include <nlohmann/json.hpp>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "json/compact_writer.h"
#include "provider/messages.h"
#include "text/uuid.h"

namespace zelk::turn {
namespace {

// The only extras a supervising agent is shown.
constexpr std::array<std::string_view, 3> kBridgedExtras = {"cancelled", "pending_approvals",
                                                            "tool_result"};

// A member of an event's payload: one of the event's own values or an extra's value.
using MemberValue = std::variant<std::string_view, bool, std::nullptr_t, const nlohmann::json*>;
struct Member {
  std::string_view key;
  MemberValue value;
};

// The view points into the caller's optional, so that must outlive the member built from it.
// Without an error the member is written as null, not left out.
MemberValue error_value(const std::optional<std::string>& error) {
  if (error) return std::string_view(*error);
  return nullptr;
}

void write_value(zelk::json::CompactWriter& writer, const MemberValue& value) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string_view>) {
          writer.string(v);
        } else if constexpr (std::is_same_v<V, bool>) {
          writer.boolean(v);
        } else if constexpr (std::is_same_v<V, std::nullptr_t>) {
          writer.null();
        } else {
          writer.value(*v);
        }
      },
      value);
}

// Writes the line {"event":<name>,"payload":{...}} without building the payload as a tree:
// `own` (in byte order of the keys) merged with `extras` (the same order), an extra
// replacing an own member of its name, as the tree's object would have them.
void write_event(protocol::EventSink& sink, std::string_view name, std::span<const Member> own,
                 std::span<const Member> extras) {
  std::string line = "{\"event\":";
  zelk::json::append_string(line, name);
  line += ",\"payload\":";
  zelk::json::CompactWriter writer(line);
  writer.begin_object();
  std::size_t o = 0;
  std::size_t e = 0;
  // Own keys cancelled, delta merged with extras cancelled, round: the tie skips the own cancelled
  // and writes the extra's, delta comes before round, and round is taken once own is used up. An
  // unsorted list could miss a tie and write a key twice.
  while (o < own.size() || e < extras.size()) {
    const Member* next = nullptr;
    if (e == extras.size() || (o < own.size() && own[o].key < extras[e].key)) {
      next = &own[o++];
    } else {
      if (o < own.size() && own[o].key == extras[e].key) ++o;
      next = &extras[e++];
    }
    writer.key(next->key);
    write_value(writer, next->value);
  }
  writer.end_object();
  line += '}';
  sink.write_line(line);
}

}  // namespace

void emit_turn_stream_event(const TurnStream& stream, std::string_view delta, bool done,
                            const std::optional<std::string>& error, const nlohmann::json* extras) {
  if (!stream.sink) return;
  const bool object_extras = extras && extras->is_object();
  std::vector<Member> extra_members;
  if (object_extras) {
    extra_members.reserve(extras->size());
    // A nlohmann::json object is a std::map by default, so this walk gives the keys in the byte
    // order the merge relies on.
    for (auto it = extras->begin(); it != extras->end(); ++it) {
      extra_members.push_back({it.key(), &it.value()});
    }
  }
  // A new member must go in at its sorted place. cancelled and timed_out stay false unless an
  // extra of that name replaces them.
  const Member payload[] = {{"cancelled", false},
                            {"conversation_id", std::string_view(stream.conversation_id)},
                            {"delta", delta},
                            {"done", done},
                            {"error", error_value(error)},
                            {"request_id", std::string_view(stream.request_id)},
                            {"timed_out", false}};
  write_event(*stream.sink, "agent-chat-stream", payload, extra_members);
  if (!stream.bridge) return;

  const std::string_view agent_id =
      stream.agent_id ? std::string_view(*stream.agent_id) : std::string_view("supervisor");
  const Member response[] = {{"agent_id", agent_id},
                             {"delta", delta},
                             {"done", done},
                             {"error", error_value(error)},
                             {"request_id", std::string_view(stream.request_id)}};
  std::vector<Member> bridged;
  if (object_extras) {
    // kBridgedExtras is itself in byte order, so the extras found come out sorted for the merge.
    for (std::string_view key : kBridgedExtras) {
      if (auto it = extras->find(key); it != extras->end()) bridged.push_back({key, &*it});
    }
  }
  write_event(*stream.sink, "chat-response", response, bridged);
}

void record_turn_message(agent_state::AgentHostState& state, std::string_view conversation_id,
                         std::string text) {
  // The lock is held until return, so the entry found cannot be removed by another holder before
  // the append.
  auto table = state.conversations.lock();
  auto it = table->find(conversation_id);
  if (it == table->end()) return;
  conversation::push_conversation_message(
      it->second, provider::new_message(text::Uuid::new_v4().to_string(),
                                        conversation::Role::Assistant, std::move(text)));
}

}  // namespace zelk::turn

// agent_chat_send, agent_chat_continue(_tools), agent_chat_cancel and agent_chat_compact:
// the thin command layer in front of the turn engine, plus cancelling and compacting.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "agent/conversation_edit.h"
#include "agent/handlers.h"
#include "agent_state/conversation_access.h"
#include "agent_state/turn_stop.h"
#include "prompt/compaction.h"
#include "provider/messages.h"
#include "runtime/request_arrival.h"
#include "text/uuid.h"

namespace zelk::agent {
namespace {

using protocol::Error;

// Used when the caller names no usable number; it lies inside the two bounds below, which apply to
// given numbers only.
constexpr std::uint64_t kDefaultKeepLast = 12;
constexpr std::uint64_t kMinKeepLast = 4;
constexpr std::uint64_t kMaxKeepLast = 80;

// `keep_last` decides whenever the key is there, even with an unusable value.
std::uint64_t keep_last(const nlohmann::json& args) {
  if (!args.is_object()) return kDefaultKeepLast;
  auto it = args.find("keep_last");
  // The second spelling is looked up only when the first is absent: {"keep_last": null,
  // "keepLast": 20} gives 12, not 20.
  if (it == args.end()) it = args.find("keepLast");
  if (it == args.end()) return kDefaultKeepLast;
  // The sign is tested before the unsigned read, which would turn -1 into a huge number and clamp
  // it to 80. As it stands, -1 and 20.0 give the default 12, while 2 is raised to 4 and 500
  // lowered to 80.
  if (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0)) {
    return std::clamp(it->get<std::uint64_t>(), kMinKeepLast, kMaxKeepLast);
  }
  return kDefaultKeepLast;
}

}  // namespace

protocol::Answer chat_send(const nlohmann::json& args, AgentContext& ctx) {
  auto request = turn::read_turn_request(args);
  if (!request) return std::unexpected(request.error());
  request->arrival = runtime::current_request_arrival();
  return ctx.turn.run_turn(*request);
}

protocol::Answer chat_continue(const nlohmann::json& args, AgentContext& ctx) {
  // Tested before the arguments are read, so even a malformed request gets the "unavailable" error
  // when no engine is set.
  if (!ctx.turn.continue_turn)
    return std::unexpected(Error::unavailable("turn engine not available"));
  auto request = turn::read_continue_request(args);
  if (!request) return std::unexpected(request.error());
  request->arrival = runtime::current_request_arrival();
  return ctx.turn.continue_turn(*request);
}

// Answers true once the cancel call returns, without telling whether a turn was running; only a
// missing id is an error.
protocol::Answer chat_cancel(const nlohmann::json& args, AgentContext& ctx) {
  auto id = require_conversation_id(args);
  if (!id) return std::unexpected(id.error());
  agent_state::cancel_conversation_turn(*ctx.state, *id, runtime::current_request_arrival());
  return true;
}

protocol::Answer chat_compact(const nlohmann::json& args, AgentContext& ctx) {
  auto id = require_conversation_id(args);
  if (!id) return std::unexpected(id.error());
  const std::uint64_t keep = keep_last(args);
  // Called for its side effect: it loads a stored conversation into the table. It can also succeed
  // without doing so, when the stored body is unreadable and only a reduced view comes back, hence
  // the second lookup below.
  if (auto fetched = agent_state::fetch_conversation(args, *ctx.core, *ctx.state); !fetched) {
    return std::unexpected(fetched.error());
  }
  {
    auto table = ctx.state->conversations.lock();
    auto it = table->find(*id);
    if (it == table->end())
      return std::unexpected(Error::not_found("Conversation not found: " + *id));
    auto& messages = it->second.messages;
    const std::size_t n = messages.size();
    // Compacting leaves keep + 1 messages, so it starts only where at least two fewer remain. With
    // keep 12, 14 messages stay untouched; 15 are cut at index 3, and the summary plus the last 12
    // make 13.
    if (n > keep + 2) {
      const auto cut = messages.begin() + static_cast<std::ptrdiff_t>(n - keep);
      std::vector<conversation::Message> dropped(std::make_move_iterator(messages.begin()),
                                                 std::make_move_iterator(cut));
      messages.erase(messages.begin(), cut);
      const std::string summary = prompt::summarize_for_compaction(dropped);
      messages.insert(
          messages.begin(),
          provider::new_message(
              text::Uuid::new_v4().to_string(), conversation::Role::System,
              "[compacted " + std::to_string(dropped.size()) + " earlier messages]\n\n" + summary));
      it->second.updated_at = conversation::now_rfc3339();
    }
  }
  // A failed save is reported, yet the shortened list stays in memory.
  if (auto saved = agent_state::persist_conversation(*ctx.core, *ctx.state, *id); !saved) {
    return std::unexpected(saved.error());
  }
  return agent_state::fetch_conversation(args, *ctx.core, *ctx.state);
}

}  // namespace zelk::agent

/*
 * Turns a list of decisions into settled tool calls and, where possible, a resumed turn. Each
 * decision is read into a deny flag and an optional conversation, the pending calls are filtered
 * by that conversation, and each call is matched to the model's own id before the approve or deny
 * handler gets it. The last handler's answer decides whether the turn goes on. Decisions are
 * settled in order and each reads the pending calls afresh, so a later one sees what an earlier
 * one left. Nothing is returned to the caller; the outcome of a decision goes to the log.
 */
#include "cloud_device/approvals.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <map>

#include "agent/context.h"
#include "agent/handlers.h"
#include "runtime/logging.h"
#include "text/ascii.h"

namespace zelk::cloud_device {
namespace {

using Json = nlohmann::json;

auto approvals_log() {
  return runtime::logger("zelk_host::cloud_device");
}

// The first of the keys that is present decides; a non-string there gives none.
std::optional<std::string> first_present_text(const Json& decision,
                                              std::initializer_list<std::string_view> keys) {
  // The order of the keys is their precedence: in {"disposition": 5, "decision": "deny"} the
  // number under the first key ends the search and "deny" is not read.
  for (auto key : keys) {
    if (!decision.contains(key)) continue;
    const Json& value = decision[std::string(key)];
    if (value.is_string()) return value.get<std::string>();
    return std::nullopt;
  }
  return std::nullopt;
}

// The model's own id of each waiting call, which the paused turn waits on: the approve and
// deny handlers need it to hand the result to the right call of the model. Found among the
// paused turn's calls by name and arguments, else by position among the calls it waits on.
std::map<std::string, std::string> model_call_ids(agent_state::AgentHostState& state,
                                                  const std::vector<tools::ToolInvocation>& calls) {
  std::map<std::string, std::string> ids;
  // Counts the calls seen so far in each conversation: calls of conversations A, B, A get the
  // indexes 0, 0, 1, so the fallback by position follows each conversation's own waiting list.
  std::map<std::string, std::size_t> position;
  for (const auto& call : calls) {
    if (!call.conversation_id) continue;
    const std::size_t index = position[*call.conversation_id]++;
    // The lock is held for one pass of the loop. `waiting` and the messages are references into
    // the locked map, so they must not be used beyond it.
    auto loops = state.paused_tool_loops.lock();
    auto loop = loops->find(*call.conversation_id);
    if (loop == loops->end()) continue;
    const auto& waiting = loop->second.waiting_tool_call_ids;
    const auto is_waiting = [&](const std::string& id) {
      return std::ranges::find(waiting, id) != waiting.end();
    };
    for (const auto& message : loop->second.request_messages) {
      if (!message.tool_calls) continue;
      for (const auto& tool_call : *message.tool_calls) {
        const std::string id = tool_call.value("id", "");
        const Json function = tool_call.value("function", Json::object());
        // Arguments are compared as raw text: the same JSON with other spacing is no match and
        // leaves the call to the fallback by position.
        if (is_waiting(id) && function.value("name", "") == call.tool_name &&
            function.value("arguments", "") == call.arguments_json) {
          ids[call.id] = id;
        }
      }
    }
    // The bound matters when more calls are pending than the turn waits on; such a call gets no
    // entry.
    if (!ids.contains(call.id) && index < waiting.size()) ids[call.id] = waiting[index];
  }
  return ids;
}

void apply_one(CloudDeviceContext& ctx, const Json& value) {
  auto decision = read_cloud_decision(value);
  if (!decision) {
    approvals_log()->warn("cloud approval ignored: {}", decision.error());
    return;
  }
  const bool deny = decision->deny;
  const std::optional<std::string>& scope = decision->scope;

  std::vector<tools::ToolInvocation> waiting;
  for (auto& call : ctx.agent->state->tool_runner->list_pending_invocations()) {
    // A call without a conversation never equals a scope that is set, so only a decision for every
    // conversation reaches it.
    if (!scope || call.conversation_id == scope) waiting.push_back(std::move(call));
  }
  if (waiting.empty()) {
    approvals_log()->info(
        "cloud approval applied r={}",
        Json{{"applied", 0}, {"deny", deny}, {"note", "no pending tool approvals"}}.dump());
    return;
  }
  // Resolved for the whole batch before the first handler runs, so every look-up sees the paused
  // turn as it stood.
  const auto call_ids = model_call_ids(*ctx.agent->state, waiting);
  std::size_t applied = 0;
  bool ready = false;
  std::optional<std::string> conversation;
  for (const auto& call : waiting) {
    Json args{
        {"id", call.id},
        {"conversation_id", call.conversation_id ? Json(*call.conversation_id) : Json(nullptr)},
        {"execute", true}};
    if (auto id = call_ids.find(call.id); id != call_ids.end()) args["tool_call_id"] = id->second;
    auto answer = deny ? agent::tool_deny(args, *ctx.agent) : agent::tool_approve(args, *ctx.agent);
    if (!answer) {
      approvals_log()->warn("cloud approval failed e={}", answer.error().text);
      return;
    }
    ++applied;
    // Overwritten on each pass, so after the loop it holds the last call's answer. The Json
    // default lets a flag of another type count as not ready, where a plain bool default would
    // throw.
    ready = answer->is_object() && answer->value("ready_to_continue", Json(false)) == true;
    if (answer->is_object() && answer->contains("conversation_id") &&
        (*answer)["conversation_id"].is_string()) {
      conversation = (*answer)["conversation_id"].get<std::string>();
    } else {
      conversation = call.conversation_id;
    }
  }
  Json resumed = nullptr;
  if (ready && conversation) {
    // A turn that fails to continue leaves the settled calls as they are; the error only goes into
    // the log entry below.
    auto continued = agent::chat_continue(Json{{"conversation_id", *conversation}}, *ctx.agent);
    resumed =
        continued ? *continued : Json{{"continued", false}, {"error", continued.error().text}};
  }
  approvals_log()->info(
      "cloud approval applied r={}",
      Json{{"applied", applied},
           {"deny", deny},
           {"ready_to_continue", ready},
           {"conversation_id", conversation ? Json(*conversation) : Json(nullptr)},
           {"continue", resumed}}
          .dump());
}

}  // namespace

// Compares whole words, so " Approved " allows while "approve it" is Unknown. The entries of both
// tables must be in lower case, since the input is lowered before the comparison.
Disposition parse_disposition(std::string_view text) {
  const std::string word = text::ascii_lower(text::ascii_trim(text));
  static constexpr std::array<std::string_view, 4> kDeny = {"deny", "denied", "reject", "rejected"};
  static constexpr std::array<std::string_view, 4> kAllow = {"allowonce", "allow", "approve",
                                                             "approved"};
  for (auto w : kDeny) {
    if (word == w) return Disposition::Deny;
  }
  for (auto w : kAllow) {
    if (word == w) return Disposition::Allow;
  }
  return Disposition::Unknown;
}

std::expected<CloudDecision, std::string> read_cloud_decision(const Json& decision) {
  if (!decision.is_object()) return std::unexpected(std::string("decision is not an object"));
  // Only an explicit word settles anything: a missing one is no answer.
  const auto word = first_present_text(decision, {"disposition", "decision"});
  const Disposition disposition = word ? parse_disposition(*word) : Disposition::Unknown;
  if (disposition == Disposition::Unknown) {
    return std::unexpected(std::string("unknown disposition"));
  }
  auto scope = first_present_text(
      decision, {"localConversationId", "local_conversation_id", "conversationId"});
  // An empty id counts as none; kept as a scope, it would be compared with the conversation ids
  // instead.
  if (scope && scope->empty()) scope.reset();
  return CloudDecision{disposition == Disposition::Deny, std::move(scope)};
}

// Anything but an array, null included, is ignored without a log entry. A decision that is refused
// ends only itself, and the next one is still applied.
void apply_cloud_approvals(CloudDeviceContext& ctx, const Json& decisions) {
  if (!decisions.is_array()) return;
  for (const auto& decision : decisions) apply_one(ctx, decision);
}

}  // namespace zelk::cloud_device

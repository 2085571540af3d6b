/*
 * Resumes a paused tool loop by feeding its messages back to the model. The entry function takes
 * the loop out of the shared table, checks that nothing is still waiting, settles route and key,
 * and hands all of it to a Continuation. That object alternates between streaming a reply and
 * running its tool calls until the model sends no calls, a batch pauses or trips the breaker, the
 * run fails or is cancelled, or the rounds run out. The loop's own message list carries the state
 * from round to round.
 */
#include "turn/continuation.h"

#include <nlohmann/json.hpp>

#include "agent_state/conversation_access.h"
#include "provider/kinds.h"
#include "provider/messages.h"
#include "provider/stream.h"
#include "text/uuid.h"
#include "turn/offered_tools.h"
#include "turn/round_stream.h"
#include "turn/tool_batch.h"
#include "turn/tool_call_run.h"
#include "turn/turn_run.h"

namespace zelk::turn {
namespace {

using nlohmann::json;

// The first two texts are notes in an ordinary answer with "continued" false; the third is
// returned as an error.
constexpr std::string_view kNothingToContinue = "no paused tool loop \u2014 nothing to continue";
constexpr std::string_view kStillWaiting = "still waiting for tool approvals";
constexpr std::string_view kNoKey = "No API key for continue after tools";

// Serves a single run: the reply, counters, results and failure streak build up in the members and
// are not reset.
class Continuation {
 public:
  Continuation(TurnEngineContext& ctx, std::string conversation_id, std::uint64_t arrival,
               agent_state::PausedToolLoop loop, std::string base_url, std::string api_key)
      : ctx_(ctx), id_(std::move(conversation_id)), arrival_(arrival), loop_(std::move(loop)) {
    // A pause of this run keeps the route it ran on.
    loop_.base_url = base_url;
    // The base URL is moved away here, so the copy kept in loop_ has to be made first.
    client_ = provider::ChatStreamClient::create(
        provider::ProviderConfig{std::move(base_url), loop_.model, std::move(api_key), loop_.kind});
    client_.retry_initial_delay = ctx_.retry_delay;
    catalogue_ = offered_tool_list(loop_.tools_enabled, loop_.mode);
  }

  // The token is released on both ways out, and the conversation is saved before the event with
  // "done" true goes out. A failed save therefore returns an error without that event.
  protocol::Answer run() {
    token_ = register_turn_token(*ctx_.state, id_, arrival_);
    // Only a call the runner refuses or a failed save comes back as an error here. A failed model
    // request sits in error_ and still produces a full reply object with its "error" field filled.
    auto ended = rounds();
    if (!ended) {
      release_turn_token(*ctx_.state, id_, token_);
      return std::unexpected(ended.error());
    }
    release_turn_token(*ctx_.state, id_, token_);
    if (auto saved = save(); !saved) return std::unexpected(saved.error());
    emit({{"delta", ""},
          {"done", true},
          {"cancelled", cancelled_},
          {"error", error_ ? json(*error_) : json(nullptr)},
          {"pending_approvals", pending_approvals_.size()},
          {"tool_rounds", tool_rounds_}});
    return json{{"conversation_id", id_},
                {"request_id", loop_.request_id},
                {"continued", true},
                {"reply", reply_},
                {"cancelled", cancelled_},
                {"error", error_ ? json(*error_) : json(nullptr)},
                {"pending_approvals", pending_approvals_},
                {"tool_results", tool_results_},
                {"tool_rounds", tool_rounds_}};
  }

 private:
  void emit(json payload) {
    // Without an event sink the run goes on silently; the caller still gets the whole reply in the
    // answer.
    if (!ctx_.events) return;
    payload["conversation_id"] = id_;
    payload["request_id"] = loop_.request_id;
    payload["continue_after_tools"] = true;
    protocol::emit_event(*ctx_.events, "agent-chat-stream", payload);
  }

  protocol::Result<void> save() {
    return agent_state::persist_conversation(*ctx_.core, *ctx_.state, id_);
  }

  // Success here means only that the loop ended in order; cancelled_, error_ and
  // pending_approvals_ tell how. tool_rounds_ counts the rounds begun, including a last one
  // without calls: one batch followed by a plain text reply gives 2.
  protocol::Result<void> rounds() {
    for (std::uint32_t round = 0; round < kContinuationRounds; ++round) {
      tool_rounds_ = round + 1;
      if (token_.cancelled()) {
        cancelled_ = true;
        return {};
      }
      std::string round_text;
      std::vector<provider::ToolCall> calls = stream_round(round, round_text);
      // Must run before anything of this round is added to loop_.request_messages, so that the
      // kept loop can repeat the same request. A cancelled run is not kept.
      if (error_ && !cancelled_) keep_for_another_continue();
      if (cancelled_ || error_) return {};
      if (calls.empty()) {
        if (!round_text.empty()) record_turn_message(*ctx_.state, id_, round_text);
        return {};
      }
      // The assistant message with its calls has to precede the tool messages that batch()
      // appends, since those answer its call ids.
      loop_.request_messages.push_back(provider::build_assistant_message(
          round_text.empty() ? std::nullopt : std::optional<std::string>(round_text), calls));
      if (!round_text.empty()) record_turn_message(*ctx_.state, id_, round_text);
      auto paused = batch(calls);
      if (!paused) return std::unexpected(paused.error());
      if (*paused) return {};
    }
    return {};
  }

  // A failed model request leaves the loop as it stood before that request, so the user can
  // continue it again; a loop that a newer run paused meanwhile is not replaced.
  void keep_for_another_continue() {
    ctx_.state->paused_tool_loops.lock()->try_emplace(id_, loop_);
  }

  // Streams one reply to the front end and answers its tool calls.
  std::vector<provider::ToolCall> stream_round(std::uint32_t round, std::string& round_text) {
    StreamedRound streamed =
        stream_model_round(client_, loop_.model, loop_.request_messages, catalogue_, token_,
                           [&](const std::string& text, bool reasoning) {
                             reply_ += text;
                             json payload = {{"delta", text}, {"done", false}, {"round", round}};
                             if (reasoning) payload["channel"] = "reasoning";
                             emit(std::move(payload));
                           });
    // The return value holds only the calls, so cancellation and failure travel through members;
    // rounds() checks both before it uses the calls.
    if (streamed.cancelled) cancelled_ = true;
    if (streamed.error) error_ = streamed.error;
    round_text = std::move(streamed.text);
    return std::move(streamed.calls);
  }

  // Runs one batch; answers whether the run ends here (breaker or pause).
  protocol::Result<bool> batch(const std::vector<provider::ToolCall>& calls) {
    const ToolCallScope scope{id_, loop_.workspace_root, loop_.mode, loop_.auto_handle_tools,
                              token_};
    std::uint32_t successes = 0;
    std::uint32_t failures = 0;
    std::vector<std::string> waiting;
    for (const auto& call : calls) {
      // The call in flight was ended through the token; no later one starts.
      if (token_.cancelled()) {
        cancelled_ = true;
        break;
      }
      auto outcome = run_tool_call(ctx_, scope, call);
      if (!outcome) return std::unexpected(outcome.error());
      // A call awaiting approval counts as neither success nor failure and gets no tool message
      // yet. The rest of the batch still runs.
      if (outcome->pending_approval) {
        pending_approvals_.push_back(*outcome->pending_approval);
        waiting.push_back(call.id);
        continue;
      }
      ++(outcome->success ? successes : failures);
      tool_results_.push_back({{"tool_call_id", call.id},
                               {"tool_name", call.name},
                               {"output", outcome->output},
                               {"success", outcome->success}});
      // The output goes to two places: the loop's messages, which the next model request sends,
      // and the stored conversation below. If the conversation is gone, only the first is written.
      loop_.request_messages.push_back({"tool", outcome->output, call.id, call.name, std::nullopt});
      // The lock ends with this iteration, so it is not held while the next call runs.
      auto table = ctx_.state->conversations.lock();
      if (auto it = table->find(id_); it != table->end()) {
        conversation::push_conversation_message(
            it->second, provider::new_tool_message(text::Uuid::new_v4().to_string(), call.id,
                                                   call.name, outcome->output));
      }
    }

    // The last argument says whether any call finished. A batch of two calls that both wait gives
    // 0 + 0 > 0, which is false.
    const bool tripped =
        update_failure_streak(streak_, successes, failures, successes + failures > 0);
    if (auto saved = save(); !saved) return std::unexpected(saved.error());
    if (tripped) {
      reply_ += kBreakerText;
      record_turn_message(*ctx_.state, id_, std::string(kBreakerText));
      emit({{"delta", kBreakerText},
            {"done", false},
            {"failure_circuit_breaker", true},
            {"failed_batch_streak", streak_}});
      // The breaker text was recorded after the save above, so it needs one of its own.
      if (auto saved = save(); !saved) return std::unexpected(saved.error());
      return true;
    }
    // The check inside the loop runs only before each call, so a cancellation during the last one
    // is noticed here. It comes before the pause, so a cancelled batch parks no loop.
    if (token_.cancelled()) {
      cancelled_ = true;
      return true;
    }
    if (!waiting.empty()) {
      // A copy, because run() still reads loop_.request_id for the closing event and the answer.
      // It holds the results gathered so far, and the waiting ids name the calls still to be
      // answered.
      agent_state::PausedToolLoop paused = loop_;
      paused.waiting_tool_call_ids = std::move(waiting);
      ctx_.state->paused_tool_loops.lock()->insert_or_assign(id_, std::move(paused));
      return true;
    }
    return false;
  }

  TurnEngineContext& ctx_;
  std::string id_;
  std::uint64_t arrival_;
  agent_state::PausedToolLoop loop_;
  provider::ChatStreamClient client_;
  std::shared_ptr<const provider::ToolList> catalogue_;
  runtime::CancellationToken token_;

  std::string reply_;
  std::optional<std::string> error_;
  bool cancelled_ = false;
  std::vector<json> pending_approvals_;
  std::vector<json> tool_results_;
  std::uint32_t tool_rounds_ = 0;
  // Spans the batches of this run only; each continuation starts again from zero.
  std::uint64_t streak_ = 0;
};

// The route the paused turn ran on; a base URL named by the continue request wins. A loop
// that kept no base URL resolves one as its turn did.
std::string resume_base_url(agent_state::AgentHostState& state,
                            const agent_state::PausedToolLoop& loop,
                            const ContinueRequest& request) {
  if (loop.base_url.empty()) return resolve_provider_base_url(state, loop.kind, request.base_url);
  return provider::choose_provider_base_url(request.base_url, loop.base_url, loop.kind);
}

}  // namespace

protocol::Answer continue_agent_turn_after_tools(TurnEngineContext& ctx,
                                                 const ContinueRequest& request) {
  const std::string& id = request.conversation_id;

  std::optional<agent_state::PausedToolLoop> loop;
  {
    auto loops = ctx.state->paused_tool_loops.lock();
    // Taking the loop out under the lock claims it: a second continue request arriving meanwhile
    // finds nothing and gets the note below. Each return that does not run the loop must therefore
    // put it back.
    if (auto node = loops->extract(id)) loop = std::move(node.mapped());
  }
  if (!loop) {
    return json{{"conversation_id", id}, {"continued", false}, {"note", kNothingToContinue}};
  }
  auto put_back = [&] {
    ctx.state->paused_tool_loops.lock()->insert_or_assign(id, std::move(*loop));
  };
  if (!loop->waiting_tool_call_ids.empty()) {
    // Read before put_back(), which moves the loop away. Two waiting ids give
    // pending_loop_remaining 2.
    const std::size_t remaining = loop->waiting_tool_call_ids.size();
    put_back();
    return json{{"conversation_id", id},
                {"continued", false},
                {"pending_loop_remaining", remaining},
                {"note", kStillWaiting}};
  }

  std::string base_url = resume_base_url(*ctx.state, *loop, request);
  auto key = resolve_provider_api_key(*ctx.state, loop->kind, base_url, ctx.env);
  if (!key) {
    // Kept, so the user can store a key and continue.
    put_back();
    return std::unexpected(protocol::Error::unavailable(std::string(kNoKey)));
  }
  return Continuation(ctx, id, request.arrival, std::move(*loop), std::move(base_url),
                      std::move(*key))
      .run();
}

}  // namespace zelk::turn

// The model rounds of a turn: each round streams one reply to the front end as it arrives,
// assembles the reply's tool calls, and decides what follows: the final answer, a length
// continuation, a switch to another official model, or the calls of the round.
#include <nlohmann/json.hpp>

#include "agent_state/provider_errors.h"
#include "protocol/line_batch.h"
#include "provider/messages.h"
#include "provider/stream.h"
#include "text/ascii.h"
#include "turn/offered_tools.h"
#include "turn/round_stream.h"
#include "turn/tool_batch.h"
#include "turn/turn_run.h"

namespace zelk::turn {
namespace {

// Sent as a system message after the cut-off reply itself, so the model sees both its partial text
// and the instruction to go on.
constexpr std::string_view kLengthCutNotice =
    "Your previous message was cut off by the output token limit.                          "
    "Continue from exactly where it stopped; do not restart the task.";

// The state of one turn's rounds. An attempt is a series of rounds numbered from zero; a length
// continuation or a model switch starts a new one. The messages, the ladder and the tried models
// live across attempts, so a new attempt still sees everything said before it. The context,
// settings and token are held by reference and must outlive this object.
struct Rounds {
  TurnEngineContext& ctx;
  const TurnSettings& turn;
  const runtime::CancellationToken& token;
  TurnStream stream;
  std::vector<provider::ChatRequestMessage> messages;
  std::shared_ptr<const provider::ToolList> catalogue;
  membership::Ladder ladder;
  std::set<std::string> tried_set;
  provider::ChatStreamClient client;
  RoundsResult result;
  // An error that fails the whole turn.
  std::optional<protocol::Error> failure;

  // The client is bound to the model in result.exec_model, so it has to be rebuilt whenever that
  // field changes, and built once before run(). Base URL, key and kind stay those of the turn.
  void rebuild_client() {
    client = provider::ChatStreamClient::create(
        provider::ProviderConfig{turn.base_url, result.exec_model, turn.api_key, turn.kind});
    client.retry_initial_delay = ctx.retry_delay;
  }

  // Clears what belongs to one attempt. The cancelled flag, the tried models and the count of
  // length continuations are kept, since they hold for the whole turn; the text of a cut-off reply
  // lives on in the messages and the conversation.
  void start_attempt() {
    result.turn_text.clear();
    result.stream_error.reset();
    result.pending_approvals.clear();
    result.pending_questions.clear();
    result.tool_results.clear();
    result.tool_calls.clear();
    result.tool_rounds = 0;
  }

  nlohmann::json extras(std::uint32_t round, bool reasoning) const {
    nlohmann::json e = {
        {"round", round}, {"exec_model", result.exec_model}, {"user_model", turn.user_model}};
    if (reasoning) e["channel"] = "reasoning";
    return e;
  }

  // Asks the ladder for the next official model; answers whether the turn switched.
  bool switch_model(membership::StallReason reason) {
    auto next = membership::route_stalled_turn_to_official(result.exec_model, tried_set, ladder);
    if (!next) return false;
    // The prompt takes both the model being left and the one taking over, so it is built before
    // exec_model is overwritten.
    messages.push_back({"system",
                        membership::official_continue_prompt(result.exec_model, *next, reason),
                        {},
                        {},
                        {}});
    tried_set.insert(membership::normalize_model_id(*next));
    result.tried.push_back(*next);
    result.stall_reason = reason;
    result.exec_model = *next;
    rebuild_client();
    return true;
  }

  enum class After { NextRound, NewAttempt, End };

  After one_round(std::uint32_t round) {
    // The events of pieces that arrived together leave in one write.
    protocol::LineBatch held;
    // With a sink, events gather in the held batch and the second callback flushes them. The
    // stream calls that callback at its end too, even after an error or a cancel, so no event
    // stays behind.
    TurnStream batched = stream;
    if (stream.sink) batched.sink = &held;
    const nlohmann::json content_extras = extras(round, false);
    const nlohmann::json reasoning_extras = extras(round, true);
    StreamedRound streamed = stream_model_round(
        client, result.exec_model, messages, catalogue, token,
        [&](const std::string& text, bool reasoning) {
          result.turn_text += text;
          emit_turn_stream_event(batched, text, false, std::nullopt,
                                 reasoning ? &reasoning_extras : &content_extras);
        },
        [&] {
          if (stream.sink) held.flush_to(*stream.sink);
        });
    if (streamed.cancelled) result.cancelled = true;
    if (streamed.error) result.stream_error = streamed.error;
    // Checked before the error, so a cancelled turn never switches models even when the same round
    // also reported an error.
    if (result.cancelled) return After::End;

    if (result.stream_error) {
      const auto explained = agent_state::explain_provider_error(*result.stream_error);
      // The switch is tried last because it changes the messages and the client. If it happens,
      // the next attempt clears the stream error; if not, the error stays in the result and ends
      // the rounds.
      if (turn.official &&
          membership::should_retry_on_official(*result.stream_error, explained.error_class) &&
          switch_model(membership::StallReason::apiError)) {
        return After::NewAttempt;
      }
      return After::End;
    }

    const std::string& round_text = streamed.text;
    const std::vector<provider::ToolCall>& calls = streamed.calls;

    if (calls.empty()) {
      if (streamed.finish_reason && text::ascii_lower(*streamed.finish_reason) == "max_tokens") {
        record_turn_message(*ctx.state, turn.conversation_id, round_text);
        // The partial reply is already recorded, so ending here loses nothing. The counter is not
        // reset between attempts, which makes the limit one for the whole turn.
        if (!turn.tools_enabled || result.length_continuations >= kMaxLengthContinuations) {
          return After::End;
        }
        messages.push_back({"assistant", round_text, {}, {}, {}});
        messages.push_back({"system", std::string(kLengthCutNotice), {}, {}, {}});
        ++result.length_continuations;
        return After::NewAttempt;
      }
      if (!round_text.empty()) {
        record_turn_message(*ctx.state, turn.conversation_id, round_text);
        return After::End;
      }
      // Neither text nor calls arrived. The recorded calls are those of this attempt only, so the
      // reason tells an attempt that recorded no call from one that went silent after its calls.
      if (turn.official && turn.tools_enabled &&
          switch_model(result.tool_calls.empty() ? membership::StallReason::zeroToolProgress
                                                 : membership::StallReason::emptyAnswer)) {
        return After::NewAttempt;
      }
      return After::End;
    }

    // The assistant message with its calls goes in before the batch runs, because tool results
    // must follow the calls they answer.
    messages.push_back(provider::build_assistant_message(
        round_text.empty() ? std::nullopt : std::optional<std::string>(round_text), calls));
    if (!round_text.empty()) record_turn_message(*ctx.state, turn.conversation_id, round_text);
    BatchTurn batch{ctx, turn, token, messages, result, round};
    auto after = run_tool_batch(batch, calls);
    if (!after) {
      // Unlike a stream error, which is reported inside the result, this makes run_model_rounds
      // return an error and drop the result.
      failure = after.error();
      return After::End;
    }
    return *after == AfterBatch::NextRound ? After::NextRound : After::End;
  }

  void run() {
    while (true) {
      start_attempt();
      After after = After::End;
      // With a limit of 3, rounds 0, 1 and 2 run; if the last still asks for another, the loop
      // ends with NextRound and the turn stops there. A limit of 0 sends no request.
      for (std::uint32_t round = 0; round < turn.max_tool_rounds; ++round) {
        // Counted before the cancel check, so a turn cancelled during its set-up reports one round
        // though nothing was sent.
        result.tool_rounds += 1;
        if (token.cancelled()) {
          result.cancelled = true;
          after = After::End;
          break;
        }
        after = one_round(round);
        if (after != After::NextRound) break;
      }
      if (after != After::NewAttempt) break;
    }
  }
};

}  // namespace

protocol::Result<RoundsResult> run_model_rounds(TurnEngineContext& ctx, const TurnSettings& turn,
                                                const runtime::CancellationToken& token) {
  Rounds rounds{ctx, turn, token, turn.stream(ctx.events.get()), {}, {}, {}, {}, {}, {}, {}};
  {
    // The lock covers only the building of the request messages and is released before any
    // streaming.
    auto table = ctx.state->conversations.lock();
    auto it = table->find(turn.conversation_id);
    if (it == table->end()) return std::unexpected(protocol::Error("conversation missing"));
    rounds.messages = provider::history_to_request_messages(it->second.messages);
  }
  if (turn.mention_context) {
    // Puts the mention text just before the last message, normally the user's: with 5 messages it
    // lands at index 4 and the user's moves to 5. It goes into the request only, not into the
    // stored conversation.
    const std::size_t at = rounds.messages.empty() ? 0 : rounds.messages.size() - 1;
    rounds.messages.insert(rounds.messages.begin() + static_cast<std::ptrdiff_t>(at),
                           {"system", *turn.mention_context, {}, {}, {}});
  }
  rounds.catalogue = offered_tool_list(turn.tools_enabled, turn.mode);
  if (turn.official) {
    rounds.ladder =
        membership::official_model_ladder(turn.user_model, turn.tools_enabled, turn.deep_think);
  }
  // Keeps front() valid below: a turn that is not official, or whose ladder came back empty, runs
  // on the user's model alone.
  if (rounds.ladder.empty()) rounds.ladder = {turn.user_model};
  rounds.result.exec_model = rounds.ladder.front();
  // The set holds normalized ids for the ladder's lookup, while result.tried keeps the ids as they
  // were used, in order.
  rounds.tried_set.insert(membership::normalize_model_id(rounds.result.exec_model));
  rounds.result.tried.push_back(rounds.result.exec_model);
  rounds.rebuild_client();
  rounds.run();
  if (rounds.failure) return std::unexpected(std::move(*rounds.failure));
  return std::move(rounds.result);
}

}  // namespace zelk::turn

// The model rounds of a turn: each round streams one reply to the front end as it arrives,
// assembles the reply's tool calls, and decides what follows: the final answer, a length
// continuation, a switch to another official model, or the calls of the round.
#include <map>
#include <nlohmann/json.hpp>

#include "agent_state/provider_errors.h"
#include "prompt/strip_tool_markup.h"
#include "prompt/text_tool_calls.h"
#include "provider/messages.h"
#include "provider/stream.h"
#include "text/ascii.h"
#include "text/uuid.h"
#include "tools/catalogue.h"
#include "tools/names.h"
#include "turn/turn_run.h"

namespace zelk::turn {
namespace {

constexpr double kTemperature = 0.7;
constexpr std::uint32_t kMaxTokens = 4096;
constexpr std::string_view kThinkOpen = "<thinking>\n";
constexpr std::string_view kThinkCloseBeforeContent = "\n</thinking>\n\n";
constexpr std::string_view kThinkCloseAtEnd = "\n</thinking>";
constexpr std::string_view kLengthCutNotice =
    "Your previous message was cut off by the output token limit.                          "
    "Continue from exactly where it stopped; do not restart the task.";

// One call being assembled from streamed fragments.
struct CallDraft {
  std::string id;
  std::string type = "function";
  std::string name;
  std::string arguments;
};

// The calls of one reply in first-seen order, keyed as the fragments name them.
class CallAssembly {
 public:
  void add(const std::vector<provider::ToolCall>& fragments) {
    std::uint64_t position = 0;
    for (const auto& fragment : fragments) {
      const std::uint64_t key = key_of(fragment, position++);
      auto [it, inserted] = drafts_.try_emplace(key);
      if (inserted) order_.push_back(key);
      CallDraft& draft = it->second;
      if (!fragment.id.empty()) draft.id = fragment.id;
      if (!fragment.call_type.empty()) draft.type = fragment.call_type;
      if (!fragment.name.empty()) draft.name = fragment.name;
      draft.arguments += fragment.arguments;
    }
  }

  // Named calls only; a call without an id gets one.
  std::vector<provider::ToolCall> finish() const {
    std::vector<provider::ToolCall> calls;
    for (std::uint64_t key : order_) {
      const CallDraft& draft = drafts_.at(key);
      if (draft.name.empty()) continue;
      provider::ToolCall call;
      call.id = draft.id.empty() ? text::Uuid::new_v4().to_string() : draft.id;
      call.call_type = draft.type;
      call.name = draft.name;
      call.arguments = draft.arguments;
      calls.push_back(std::move(call));
    }
    return calls;
  }

 private:
  std::uint64_t key_of(const provider::ToolCall& fragment, std::uint64_t position) const {
    if (!fragment.id.empty()) {
      std::uint64_t h = 0;
      for (unsigned char byte : fragment.id) h = h * 31 + byte;
      return h;
    }
    // A fragment with neither id nor name continues the latest call.
    if (fragment.name.empty() && !order_.empty()) return order_.back();
    return position;
  }

  std::map<std::uint64_t, CallDraft> drafts_;
  std::vector<std::uint64_t> order_;
};

struct Rounds {
  TurnEngineContext& ctx;
  const TurnSettings& turn;
  const runtime::CancellationToken& token;
  TurnStream stream;
  std::vector<provider::ChatRequestMessage> messages;
  std::optional<std::vector<nlohmann::json>> catalogue;
  membership::Ladder ladder;
  std::set<std::string> tried_set;
  provider::ChatStreamClient client;
  RoundsResult result;

  void rebuild_client() {
    client = provider::ChatStreamClient::create(
        provider::ProviderConfig{turn.base_url, result.exec_model, turn.api_key, turn.kind});
    client.retry_initial_delay = ctx.retry_delay;
  }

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
    std::string round_text;
    std::string reasoning_text;
    std::optional<std::string> finish_reason;
    CallAssembly assembly;
    bool reasoning_open = false;

    provider::ChatCompletionRequest request;
    request.model = result.exec_model;
    request.messages = messages;
    request.tools = catalogue;
    request.temperature = kTemperature;
    request.max_tokens = kMaxTokens;
    request.stream = true;
    provider::StreamReceiver receiver = provider::spawn_chat_stream(client, request, token);

    auto send = [&](const std::string& delta, bool reasoning) {
      round_text += delta;
      result.turn_text += delta;
      const nlohmann::json e = extras(round, reasoning);
      emit_turn_stream_event(stream, delta, false, std::nullopt, &e);
    };

    while (true) {
      if (token.cancelled()) {
        result.cancelled = true;
        break;
      }
      auto event = receiver.recv();
      if (!event) break;
      if (auto* error = std::get_if<provider::ProviderError>(&*event)) {
        if (error->kind == provider::ProviderErrorKind::Cancelled && token.cancelled()) {
          result.cancelled = true;
          break;
        }
        result.stream_error = error->text;
        continue;
      }
      auto* delta = std::get_if<provider::StreamDelta>(&*event);
      if (!delta) break;
      if (delta->reasoning && !delta->reasoning->empty()) {
        std::string text =
            reasoning_open ? *delta->reasoning : std::string(kThinkOpen) + *delta->reasoning;
        reasoning_open = true;
        reasoning_text += *delta->reasoning;
        send(text, true);
      }
      if (delta->content && !delta->content->empty()) {
        std::string text = *delta->content;
        if (reasoning_open) {
          text = std::string(kThinkCloseBeforeContent) + text;
          reasoning_open = false;
        }
        send(text, false);
      }
      if (delta->finish_reason) finish_reason = delta->finish_reason;
      if (delta->tool_calls) assembly.add(*delta->tool_calls);
    }
    if (reasoning_open) send(std::string(kThinkCloseAtEnd), true);
    if (result.cancelled) return After::End;

    if (result.stream_error) {
      const auto explained = agent_state::explain_provider_error(*result.stream_error);
      if (turn.official &&
          membership::should_retry_on_official(*result.stream_error, explained.error_class) &&
          switch_model(membership::StallReason::apiError)) {
        return After::NewAttempt;
      }
      return After::End;
    }

    std::vector<provider::ToolCall> calls = assembly.finish();
    if (calls.empty()) {
      calls = prompt::recover_text_tool_calls(
          reasoning_text + "\n" + round_text,
          [](std::string_view name) { return tools::parse_tool_name(name).has_value(); });
      if (!calls.empty()) round_text = prompt::strip_pseudo_tool_markup(round_text);
    }

    if (calls.empty()) {
      if (finish_reason && text::ascii_lower(*finish_reason) == "max_tokens") {
        record_turn_message(*ctx.state, turn.conversation_id, round_text);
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
      if (turn.official && turn.tools_enabled &&
          switch_model(result.tool_calls.empty() ? membership::StallReason::zeroToolProgress
                                                 : membership::StallReason::emptyAnswer)) {
        return After::NewAttempt;
      }
      return After::End;
    }

    messages.push_back(provider::build_assistant_message(
        round_text.empty() ? std::nullopt : std::optional<std::string>(round_text), calls));
    if (!round_text.empty()) record_turn_message(*ctx.state, turn.conversation_id, round_text);
    result.tool_calls.insert(result.tool_calls.end(), calls.begin(), calls.end());
    // The tool batch is not wired in yet: the round's calls are answered in the result and
    // the turn ends here, as a turn without tool execution.
    return After::End;
  }

  void run() {
    while (true) {
      start_attempt();
      After after = After::End;
      for (std::uint32_t round = 0; round < turn.max_tool_rounds; ++round) {
        result.tool_rounds += 1;
        if (token.cancelled()) {
          result.cancelled = true;
          after = After::End;
          break;
        }
        after = one_round(round);
        if (after != After::NextRound) break;
      }
      if (after != After::NewAttempt) return;
    }
  }
};

}  // namespace

protocol::Result<RoundsResult> run_model_rounds(TurnEngineContext& ctx, const TurnSettings& turn,
                                                const runtime::CancellationToken& token) {
  Rounds rounds{ctx, turn, token, turn.stream(ctx.events.get()), {}, {}, {}, {}, {}, {}};
  {
    auto table = ctx.state->conversations.lock();
    auto it = table->find(turn.conversation_id);
    if (it == table->end()) return std::unexpected(protocol::Error("conversation missing"));
    rounds.messages = provider::history_to_request_messages(it->second.messages);
  }
  if (turn.mention_context) {
    const std::size_t at = rounds.messages.empty() ? 0 : rounds.messages.size() - 1;
    rounds.messages.insert(rounds.messages.begin() + static_cast<std::ptrdiff_t>(at),
                           {"system", *turn.mention_context, {}, {}, {}});
  }
  rounds.catalogue = tools::build_tool_catalog(turn.tools_enabled, turn.mode);
  if (rounds.catalogue && rounds.catalogue->empty()) rounds.catalogue.reset();
  if (turn.official) {
    rounds.ladder =
        membership::official_model_ladder(turn.user_model, turn.tools_enabled, turn.deep_think);
  }
  if (rounds.ladder.empty()) rounds.ladder = {turn.user_model};
  rounds.result.exec_model = rounds.ladder.front();
  rounds.tried_set.insert(membership::normalize_model_id(rounds.result.exec_model));
  rounds.result.tried.push_back(rounds.result.exec_model);
  rounds.rebuild_client();
  rounds.run();
  return std::move(rounds.result);
}

}  // namespace zelk::turn

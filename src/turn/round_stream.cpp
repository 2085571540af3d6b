#include "turn/round_stream.h"

#include <nlohmann/json.hpp>

#include "turn/call_assembly.h"

namespace zelk::turn {
namespace {

constexpr double kTemperature = 0.7;
constexpr std::uint32_t kMaxTokens = 4096;
constexpr std::string_view kThinkOpen = "<thinking>\n";
constexpr std::string_view kThinkCloseBeforeContent = "\n</thinking>\n\n";
constexpr std::string_view kThinkCloseAtEnd = "\n</thinking>";

}  // namespace

StreamedRound stream_model_round(const provider::ChatStreamClient& client, const std::string& model,
                                 const std::vector<provider::ChatRequestMessage>& messages,
                                 const std::shared_ptr<const provider::ToolList>& tools,
                                 const runtime::CancellationToken& token, const RoundTextSink& send,
                                 const std::function<void()>& shown) {
  provider::ChatCompletionRequest request;
  request.model = model;
  request.messages = messages;
  request.tools = tools;
  request.temperature = kTemperature;
  request.max_tokens = kMaxTokens;
  request.stream = true;

  StreamedRound round;
  std::string reasoning_text;
  bool reasoning_open = false;
  CallAssembly assembly;
  // Set once the round has what it takes: later events are left unread.
  bool stopped = false;
  auto show = [&](const std::string& text, bool reasoning) {
    round.text += text;
    send(text, reasoning);
  };

  auto take = [&](provider::StreamEvent& event) {
    if (token.cancelled()) {
      round.cancelled = true;
      stopped = true;
      return;
    }
    if (auto* error = std::get_if<provider::ProviderError>(&event)) {
      if (error->kind == provider::ProviderErrorKind::Cancelled && token.cancelled()) {
        round.cancelled = true;
        stopped = true;
        return;
      }
      round.error = error->text;
      return;
    }
    auto* delta = std::get_if<provider::StreamDelta>(&event);
    if (!delta) {
      stopped = true;
      return;
    }
    if (delta->reasoning && !delta->reasoning->empty()) {
      std::string text =
          reasoning_open ? *delta->reasoning : std::string(kThinkOpen) + *delta->reasoning;
      reasoning_open = true;
      reasoning_text += *delta->reasoning;
      show(text, true);
    }
    if (delta->content && !delta->content->empty()) {
      std::string text = *delta->content;
      if (reasoning_open) {
        text = std::string(kThinkCloseBeforeContent) + text;
        reasoning_open = false;
      }
      show(text, false);
    }
    if (delta->finish_reason) round.finish_reason = delta->finish_reason;
    if (delta->tool_calls) assembly.add(*delta->tool_calls);
  };

  // The request runs on this thread: the round only waits for its answer, and handing each
  // burst over from another thread would cost two wake-ups a round.
  provider::run_chat_stream(client, request, token,
                            [&](std::vector<provider::StreamEvent>& events) {
                              for (auto& event : events) {
                                if (stopped) break;
                                take(event);
                              }
                              if (shown) shown();
                            });
  if (reasoning_open) show(std::string(kThinkCloseAtEnd), true);
  if (shown) shown();
  if (round.cancelled || round.error) return round;
  round.calls = round_tool_calls(assembly, reasoning_text, round.text);
  return round;
}

}  // namespace zelk::turn

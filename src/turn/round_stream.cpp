#include "turn/round_stream.h"

#include <nlohmann/json.hpp>
#include <thread>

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
  auto show = [&](const std::string& text, bool reasoning) {
    round.text += text;
    send(text, reasoning);
  };

  // Answers whether the round reads on after `event`.
  auto take = [&](provider::StreamEvent& event) {
    if (token.cancelled()) {
      round.cancelled = true;
      return false;
    }
    if (auto* error = std::get_if<provider::ProviderError>(&event)) {
      if (error->kind == provider::ProviderErrorKind::Cancelled && token.cancelled()) {
        round.cancelled = true;
        return false;
      }
      round.error = error->text;
      return true;
    }
    auto* delta = std::get_if<provider::StreamDelta>(&event);
    if (!delta) return false;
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
    return true;
  };

  // The stream is read on this thread, so its first bytes reach the front end without a
  // hand-over between threads. The first piece is shown at once; later ones that arrived
  // together are shown together, before the read waits for more.
  bool reading = true;
  bool first_shown = false;
  auto take_all = [&](std::vector<provider::StreamEvent>& events) {
    for (provider::StreamEvent& event : events) {
      if (reading) reading = take(event);
    }
    if (!first_shown && !round.text.empty()) {
      first_shown = true;
      if (shown) shown();
      // A fast stream keeps this thread busy from here to its end, and the front end's
      // reader, just woken by the first piece, would wait behind it for a whole time slice
      // when the processors are all taken: let it read the first words now.
      std::this_thread::yield();
    }
    return reading;
  };
  auto caught_up = [&] {
    if (shown) shown();
  };
  provider::run_chat_stream(client, request, token, provider::StreamConsumer{take_all, caught_up});
  // A cancel after the stream's last error still ends the round as cancelled.
  if (reading && token.cancelled()) round.cancelled = true;
  if (reasoning_open) show(std::string(kThinkCloseAtEnd), true);
  if (shown) shown();
  if (round.cancelled || round.error) return round;
  round.calls = round_tool_calls(assembly, reasoning_text, round.text);
  return round;
}

}  // namespace zelk::turn

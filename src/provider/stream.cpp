#include "provider/stream.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "http/client.h"
#include "http/status.h"
#include "provider/sse_framing.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace zelk::provider {

namespace {

ProviderError cancelled() {
  return {ProviderErrorKind::Cancelled, "cancelled"};
}

ProviderError from_http(const http::Error& e) {
  if (e.kind == http::ErrorKind::Cancelled) return cancelled();
  if (e.after_headers) return {ProviderErrorKind::Stream, "stream error: " + e.message};
  return {ProviderErrorKind::Request, "request failed: " + e.message};
}

// How much of an answer that is not an event stream the error shows.
constexpr std::size_t kShownBodyBytes = 200;

// One attempt: the outcome, and whether it sent any delta.
struct Attempt {
  std::optional<ProviderError> error;  // none: succeeded, Done sent
  bool sent_delta = false;
  bool consumer_stopped = false;  // the consumer ended the stream: nothing more goes to it
  bool no_retry = false;          // another attempt would only be answered the same way
};

bool is_event_stream(std::string_view content_type) {
  return text::ascii_lower(content_type).starts_with("text/event-stream");
}

ProviderError neither_form(std::string_view content_type, std::size_t bytes,
                           std::string_view kept) {
  std::string what = "stream error: the answer is neither an event stream nor a completion (" +
                     (content_type.empty() ? std::string("no Content-Type")
                                           : "Content-Type " + std::string(content_type)) +
                     ", " + std::to_string(bytes) + " bytes)";
  if (!kept.empty()) {
    what += ": " + text::decode_utf8_lossy(kept.substr(0, kShownBodyBytes));
    if (bytes > kShownBodyBytes) what += "\u2026";
  }
  return {ProviderErrorKind::Stream, std::move(what)};
}

Attempt attempt(const ChatStreamClient& client, const ChatCompletionRequest& request,
                const runtime::CancellationToken& cancel, const StreamConsumer& out) {
  Attempt a;
  auto built = build_chat_request(client.config, request);
  if (!built) {
    a.error = built.error();
    return a;
  }
  http::Request req = std::move(*built);
  req.connect_timeout = client.request_timeout;
  req.idle_timeout = client.request_timeout;
  req.max_body_bytes = client.max_error_body_bytes;
  bool anthropic = client.config.kind == ProviderKind::Anthropic;

  // The events of one chunk go to the consumer together: one hand-over for a burst rather
  // than one per event.
  SseFramer framer(client.event_limits);
  std::vector<std::string> framed;
  std::vector<StreamEvent> ready;
  bool done = false;
  // The body as it came, while no event has: a server that does not stream answers with one
  // whole object instead. Kept up to the cap of a whole answer.
  bool any_event = false;
  std::string whole;
  std::size_t body_bytes = 0;
  auto hand_over = [&] {
    const bool more = out.take(ready);
    ready.clear();
    if (!more) a.consumer_stopped = true;
    return more;
  };
  // Answers false once the stream ends here: at Done, or when the consumer stopped it.
  auto take_framed = [&] {
    for (const std::string& data : framed) {
      const std::size_t from = ready.size();
      parse_sse_data_events(anthropic, data, ready);
      for (std::size_t i = from; i < ready.size(); ++i) {
        if (!std::holds_alternative<StreamDone>(ready[i])) {
          a.sent_delta = true;
          continue;
        }
        ready.resize(i + 1);  // nothing after Done counts
        done = true;
        hand_over();
        return false;
      }
    }
    framed.clear();
    if (ready.empty()) return true;
    return hand_over();
  };
  auto on_chunk = [&](std::string_view chunk) {
    body_bytes += chunk.size();
    if (!any_event && whole.size() + chunk.size() <= client.max_error_body_bytes) {
      whole.append(chunk);
    }
    auto fed = framer.feed(chunk, framed);
    if (!framed.empty() && !any_event) {
      any_event = true;
      std::string().swap(whole);
    }
    if (!take_framed()) return false;
    if (fed) return true;
    a.error = ProviderError{ProviderErrorKind::Stream, "stream error: " + fed.error()};
    a.no_retry = true;
    return false;
  };
  auto result = http::stream(req, on_chunk, cancel, out.caught_up);
  if (done || a.consumer_stopped || a.error) return a;
  if (!result.ok()) {
    a.error = from_http(*result.error);
    return a;
  }
  int status = result.value.status;
  if (status >= 200 && status <= 299) {
    framer.finish(framed);
    any_event = any_event || !framed.empty();
    if (!take_framed()) return a;
    std::vector<StreamEvent> end;
    if (!any_event && !is_event_stream(result.value.content_type)) {
      auto answer =
          body_bytes == whole.size() ? whole_answer_delta(anthropic, whole) : std::nullopt;
      if (!answer) {
        a.error = neither_form(result.value.content_type, body_bytes, whole);
        a.no_retry = true;
        return a;
      }
      a.sent_delta = true;
      end.emplace_back(std::move(*answer));
    }
    end.emplace_back(StreamDone{});
    out.take(end);
    return a;
  }
  char code[8];
  std::snprintf(code, sizeof code, "%03d", status);
  a.error =
      ProviderError{ProviderErrorKind::Http, "HTTP " + std::string(code) + " " +
                                                 std::string(http::reason_phrase(status)) + ": " +
                                                 text::decode_utf8_lossy(result.value.body)};
  return a;
}

}  // namespace

ChatStreamClient ChatStreamClient::create(ProviderConfig config) {
  ChatStreamClient c;
  c.config = std::move(config);
  return c;
}

void run_chat_stream(const ChatStreamClient& client, const ChatCompletionRequest& request,
                     const runtime::CancellationToken& cancel, const StreamConsumer& consumer) {
  auto delay = client.retry_initial_delay;
  std::optional<ProviderError> last;
  for (std::uint32_t n = 0; n <= client.max_retries; ++n) {
    if (cancel.cancelled()) {
      last = cancelled();
      break;
    }
    Attempt a = attempt(client, request, cancel, consumer);
    if (a.consumer_stopped || !a.error) return;
    last = a.error;
    // A retry would repeat text the consumer already has and break its tool calls.
    if (a.sent_delta || a.no_retry || a.error->kind == ProviderErrorKind::Cancelled) break;
    if (n < client.max_retries) {
      if (cancel.wait_for(delay)) {
        last = cancelled();
        break;
      }
      delay = std::min<std::chrono::milliseconds>(delay * 2, std::chrono::seconds(10));
    }
  }
  std::vector<StreamEvent> end;
  end.emplace_back(
      last.value_or(ProviderError{ProviderErrorKind::Unknown, "unknown streaming error"}));
  consumer.take(end);
}

}  // namespace zelk::provider

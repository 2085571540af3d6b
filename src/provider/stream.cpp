#include "provider/stream.h"

#include <algorithm>
#include <cstdio>

#include "http/status.h"
#include "runtime/task_pool.h"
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

void send_one(const StreamSink& out, StreamEvent event) {
  std::vector<StreamEvent> one;
  one.push_back(std::move(event));
  out(one);
}

// One attempt: the outcome, and whether it sent any delta.
struct Attempt {
  std::optional<ProviderError> error;  // none: succeeded, Done sent
  bool sent_delta = false;
};

Attempt attempt(const ChatStreamClient& client, const ChatCompletionRequest& request,
                const runtime::CancellationToken& cancel, const StreamSink& out) {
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

  // Lines are cut on the byte "\n" and decoded whole, so a character split between two
  // chunks arrives intact. The events of one chunk go to the consumer together: one hand-over
  // for a burst rather than one per line.
  std::string pending;
  std::vector<StreamEvent> ready;
  bool done = false;
  auto on_chunk = [&](std::string_view chunk) {
    pending.append(chunk);
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string_view line(pending.data() + start, nl - start);
      while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      auto event = parse_sse_event(anthropic, text::decode_utf8_lossy(line));
      if (!event) continue;
      bool is_done = std::holds_alternative<StreamDone>(*event);
      if (!is_done) a.sent_delta = true;
      ready.push_back(std::move(*event));
      if (is_done) {
        done = true;
        out(ready);
        return false;
      }
    }
    pending.erase(0, start);
    if (!ready.empty()) out(ready);
    ready.clear();
    return true;
  };
  auto result = http::stream(req, on_chunk, cancel);
  if (done) return a;
  if (!result.ok()) {
    a.error = from_http(*result.error);
    return a;
  }
  int status = result.value.status;
  if (status >= 200 && status <= 299) {
    send_one(out, StreamDone{});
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

StreamReceiver::~StreamReceiver() {
  if (channel_) channel_->close();
}

void run_chat_stream(const ChatStreamClient& client, const ChatCompletionRequest& request,
                     const runtime::CancellationToken& cancel, StreamChannel& out) {
  run_chat_stream(client, request, cancel,
                  [&out](std::vector<StreamEvent>& events) { out.send_all(events); });
  out.close();
}

void run_chat_stream(const ChatStreamClient& client, const ChatCompletionRequest& request,
                     const runtime::CancellationToken& cancel, const StreamSink& out) {
  auto delay = client.retry_initial_delay;
  std::optional<ProviderError> last;
  for (std::uint32_t n = 0; n <= client.max_retries; ++n) {
    if (cancel.cancelled()) {
      last = cancelled();
      break;
    }
    Attempt a = attempt(client, request, cancel, out);
    if (!a.error) return;
    last = a.error;
    // A retry would repeat text the consumer already has and break its tool calls.
    if (a.sent_delta || a.error->kind == ProviderErrorKind::Cancelled) break;
    if (n < client.max_retries) {
      if (cancel.wait_for(delay)) {
        last = cancelled();
        break;
      }
      delay = std::min<std::chrono::milliseconds>(delay * 2, std::chrono::seconds(10));
    }
  }
  send_one(out,
           last.value_or(ProviderError{ProviderErrorKind::Unknown, "unknown streaming error"}));
}

StreamReceiver spawn_chat_stream(const ChatStreamClient& client, ChatCompletionRequest request,
                                 runtime::CancellationToken cancel) {
  auto channel = std::make_shared<StreamChannel>(kStreamChannelCapacity);
  runtime::shared_pool().spawn([client, request = std::move(request), cancel = std::move(cancel),
                                channel] { run_chat_stream(client, request, cancel, *channel); });
  return StreamReceiver(channel);
}

}  // namespace zelk::provider

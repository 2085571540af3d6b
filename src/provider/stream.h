#pragma once
// The stream of one model call: sends the request, reads the event stream event by event and
// hands the events to a consumer on the reading thread (a turn's round), or to a bounded
// channel from a task of the pool, retrying failed attempts.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "provider/kinds.h"
#include "provider/request.h"
#include "provider/sse.h"
#include "provider/sse_framing.h"
#include "runtime/cancellation.h"
#include "runtime/channel.h"

namespace zelk::provider {

inline constexpr std::size_t kStreamChannelCapacity = 64;

struct ChatStreamClient {
  ProviderConfig config;
  // Limit for connecting and the response headers, and again for the longest silence while
  // the body streams; a long answer that keeps coming is never cut.
  std::chrono::milliseconds request_timeout = std::chrono::seconds(60);
  std::chrono::milliseconds retry_initial_delay = std::chrono::milliseconds(500);
  std::uint32_t max_retries = 3;
  // Most bytes kept of an error response's body.
  std::size_t max_error_body_bytes = 1024 * 1024;
  // Longest line and event of the stream; past them the call fails, and is not retried.
  SseLimits event_limits;

  static ChatStreamClient create(ProviderConfig config);
};

using StreamChannel = runtime::Channel<StreamEvent>;

// The consumer's end. Dropping it closes the channel: the task's later sends fail quietly
// (cancelling the token is what stops the task).
class StreamReceiver {
 public:
  explicit StreamReceiver(std::shared_ptr<StreamChannel> channel) : channel_(std::move(channel)) {}
  ~StreamReceiver();
  StreamReceiver(StreamReceiver&&) = default;
  StreamReceiver& operator=(StreamReceiver&&) = default;

  // The next event; none once the task has ended and everything was taken.
  std::optional<StreamEvent> recv() { return channel_->recv(); }
  // Waits for the next event, then moves it and up to `max` - 1 more already queued onto
  // `out`; answers how many, 0 once the task has ended and everything was taken.
  std::size_t recv_some(std::vector<StreamEvent>& out, std::size_t max) {
    return channel_->recv_some(out, max);
  }
  std::size_t queued() const { return channel_->size(); }

 private:
  std::shared_ptr<StreamChannel> channel_;
};

// Takes the events of a stream on the thread that reads it.
struct StreamConsumer {
  // The events read from one piece of the body, in order; answering false ends the stream
  // there, with no further event. `events` may be left as it is.
  std::function<bool(std::vector<StreamEvent>& events)> take;
  // Every event that had arrived was taken; the stream now waits for more.
  std::function<void()> caught_up;
};

// Runs the stream on the calling thread, handing `consumer` every event, ending with one Done
// or one error unless the consumer ended it first.
void run_chat_stream(const ChatStreamClient& client, const ChatCompletionRequest& request,
                     const runtime::CancellationToken& cancel, const StreamConsumer& consumer);

// Starts the task on the shared task pool and answers at once.
StreamReceiver spawn_chat_stream(const ChatStreamClient& client, ChatCompletionRequest request,
                                 runtime::CancellationToken cancel);

// The task's body: every event goes into `out`, ending with one Done or one error; `out` is
// closed at the end.
void run_chat_stream(const ChatStreamClient& client, const ChatCompletionRequest& request,
                     const runtime::CancellationToken& cancel, StreamChannel& out);

}  // namespace zelk::provider

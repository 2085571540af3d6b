#pragma once
// The stream of one model call: sends the request, reads the event stream event by event and
// hands the events to a consumer on the reading thread (a turn's round), retrying failed
// attempts.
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

namespace zelk::provider {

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

// Takes the events of a stream on the thread that reads it.
struct StreamConsumer {
  // The events read from one piece of the body, in order; answering false ends the stream
  // there, with no further event. `events` may be left as it is.
  std::function<bool(std::vector<StreamEvent>& events)> take;
  // Every event that had arrived was taken; the stream now waits for more.
  std::function<void()> caught_up;
};

// Runs the stream on the calling thread, handing `consumer` every event, ending with one Done
// or one error unless the consumer ended it first. A server that answers with one whole
// completion instead of an event stream gives one delta of it, then Done; a 2xx body that is
// neither ends with an error that says what came back.
void run_chat_stream(const ChatStreamClient& client, const ChatCompletionRequest& request,
                     const runtime::CancellationToken& cancel, const StreamConsumer& consumer);

}  // namespace zelk::provider

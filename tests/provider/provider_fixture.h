#pragma once
// A chat client pointed at the loopback fake provider, with short retry waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "provider/stream.h"
#include "support/fake_provider.h"

namespace zelk::provider {

inline ChatStreamClient client_for(const testing::FakeProvider& fake, ProviderKind kind,
                                   std::optional<std::string> key = "sk-test") {
  auto config = ProviderConfig::create(kind, "m1");
  config.base_url = fake.base_url() + "/v1//";
  config.api_key = std::move(key);
  auto client = ChatStreamClient::create(config);
  client.retry_initial_delay = std::chrono::milliseconds(1);
  return client;
}

inline ChatCompletionRequest hello_request() {
  ChatCompletionRequest r;
  r.model = "m1";
  r.messages = {{"system", "be brief", {}, {}, {}}, {"user", "hello", {}, {}, {}}};
  return r;
}

// Runs the stream on this thread, as a turn's round does, and answers every event it gave.
inline std::vector<StreamEvent> stream_all(const ChatStreamClient& client,
                                           const ChatCompletionRequest& request,
                                           const runtime::CancellationToken& cancel = {}) {
  std::vector<StreamEvent> out;
  run_chat_stream(client, request, cancel,
                  StreamConsumer{[&](std::vector<StreamEvent>& events) {
                                   for (auto& e : events) out.push_back(std::move(e));
                                   return true;
                                 },
                                 {}});
  return out;
}

// The same on a thread of its own, for a test that acts while the stream runs.
class BackgroundStream {
 public:
  BackgroundStream(ChatStreamClient client, ChatCompletionRequest request,
                   runtime::CancellationToken cancel = {})
      : thread_([this, client = std::move(client), request = std::move(request),
                 cancel = std::move(cancel)] {
          run_chat_stream(client, request, cancel,
                          StreamConsumer{[this](std::vector<StreamEvent>& events) {
                                           std::lock_guard lock(mutex_);
                                           for (auto& e : events) events_.push_back(std::move(e));
                                           arrived_.notify_all();
                                           return true;
                                         },
                                         {}});
        }) {}
  ~BackgroundStream() {
    if (thread_.joinable()) thread_.join();
  }

  // The first `count` events, once they arrived; fewer when the stream ended first or the
  // wait ran out.
  std::vector<StreamEvent> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return events_.size() >= count; });
    return {events_.begin(), events_.begin() + std::min(count, events_.size())};
  }
  // Every event, once the stream has ended.
  std::vector<StreamEvent> finish() {
    thread_.join();
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<StreamEvent> events_;
  std::thread thread_;
};

inline std::string text_of(const std::vector<StreamEvent>& events) {
  std::string out;
  for (const auto& e : events) {
    if (auto* d = std::get_if<StreamDelta>(&e); d && d->content) out += *d->content;
  }
  return out;
}

inline std::string openai_chunk(const std::string& content) {
  return "data: " + nlohmann::json{{"choices", {{{"delta", {{"content", content}}}}}}}.dump() +
         "\n\n";
}

}  // namespace zelk::provider

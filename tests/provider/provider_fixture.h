#pragma once
// A chat client pointed at the loopback fake provider, with short retry waits.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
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

inline std::vector<StreamEvent> drain(StreamReceiver& rx) {
  std::vector<StreamEvent> out;
  while (auto e = rx.recv()) out.push_back(std::move(*e));
  return out;
}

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

#pragma once
// Chat replies in the OpenAI wire form for the loopback provider to play: streamed text,
// streamed tool calls, and the whole (not streamed) answer.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "support/fake_provider.h"

namespace zelk::testing {

// One stream event whose only choice carries `delta`, with a null finish reason unless given.
std::string chunk(const nlohmann::json& delta);
std::string chunk(const nlohmann::json& delta, const nlohmann::json& finish);
// The event that ends a stream.
std::string done_chunk();

// A tool call as the model streams it. The arguments are the text the model sends; a JSON
// value stands for its own dump.
struct ScriptedCall {
  ScriptedCall(std::string id, std::string name, std::string arguments = "{}");
  ScriptedCall(std::string id, std::string name, const char* arguments);
  ScriptedCall(std::string id, std::string name, const nlohmann::json& arguments);

  std::string id;
  std::string name;
  std::string arguments;
};

// Streams `text` as one content delta, then stops.
ProviderScript text_reply(const std::string& text);
// Streams each part as its own content delta, then stops.
ProviderScript text_parts_reply(const std::vector<std::string>& parts);
// Streams `calls` in one delta, indexed in order, then finishes with "tool_calls".
ProviderScript calls_reply(const std::vector<ScriptedCall>& calls);
ProviderScript call_reply(const std::string& id, const std::string& name,
                          const std::string& arguments);
// A whole chat completion (JSON, not a stream) whose assistant message is `text`.
ProviderScript completion_reply(const std::string& text);

}  // namespace zelk::testing

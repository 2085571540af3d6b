#pragma once
// Stream events of a model answer and the readers of one server-sent event line or data.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "provider/errors.h"
#include "provider/request.h"

namespace zelk::provider {

struct TokenUsage {
  std::optional<std::uint64_t> prompt_tokens;
  std::optional<std::uint64_t> completion_tokens;
  bool operator==(const TokenUsage&) const = default;
};

struct StreamDelta {
  std::optional<TokenUsage> usage;
  std::optional<std::string> content;
  std::optional<std::string> reasoning;
  std::optional<std::vector<ToolCall>> tool_calls;
  std::optional<std::string> finish_reason;
  bool operator==(const StreamDelta&) const = default;
};

struct StreamDone {
  bool operator==(const StreamDone&) const = default;
};

using StreamEvent = std::variant<StreamDelta, StreamDone, ProviderError>;

std::optional<TokenUsage> parse_usage(const nlohmann::json& value);
// The event of an OpenAI-style event's parsed JSON, or none when it holds nothing of one.
// The stream reads most of these without a tree (provider/sse_delta.h), to the same result.
std::optional<StreamEvent> openai_event(const nlohmann::json& doc);
// One line of either vocabulary; never an error.
std::optional<StreamEvent> parse_sse_event(bool anthropic, std::string_view line);
// The data of one whole event (its "data:" lines joined, provider/sse_framing.h), read as
// the line reader reads the text after its "data:"; never an error.
std::optional<StreamEvent> parse_sse_data(bool anthropic, std::string_view data);
// The events of one event's data, appended to `out`: the one it holds or, where the data of
// several events came joined, one for each of its lines. A server that leaves out the empty
// line between events sends them that way, and each of its lines is a whole event.
void parse_sse_data_events(bool anthropic, std::string_view data, std::vector<StreamEvent>& out);

// The one delta a whole answer amounts to, for a server that answers a streamed request
// without streaming: an OpenAI-style `chat.completion` object (its first choice's message),
// or for the Anthropic kind a `message` object. None for a body that is neither.
std::optional<StreamDelta> whole_answer_delta(bool anthropic, std::string_view body);

}  // namespace zelk::provider

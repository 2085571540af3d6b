#pragma once
// The reader of an OpenAI-style stream event's JSON text straight to the fields a delta
// holds, without a value tree: a streamed answer is thousands of these.
#include <optional>
#include <string_view>

#include "provider/sse.h"

namespace zelk::provider {

// What openai_event answers for the parsed text: the delta, or none for text that is no
// JSON or holds nothing of a delta. The outer none means "read it as a tree" (tool calls).
std::optional<std::optional<StreamEvent>> read_openai_delta(std::string_view text);

}  // namespace zelk::provider

#pragma once
// One whole answer without streaming, for side requests.
#include <chrono>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "provider/stream.h"

namespace zelk::provider {

// The body sent for a one-shot request in the kind's style ("stream" false).
nlohmann::json one_shot_body(ProviderKind kind, const ChatCompletionRequest& request);

// `timeout` limits connecting and the headers, and each silence while the body comes.
// Bodies above the client's `max_error_body_bytes` fail with "request failed: ".
std::expected<std::string, ProviderError> complete_chat_once(
    const ChatStreamClient& client, const ChatCompletionRequest& request,
    std::chrono::milliseconds timeout, const runtime::CancellationToken& cancel);

// The answer text of a whole reply body in the kind's style.
std::expected<std::string, ProviderError> read_complete_answer(ProviderKind kind,
                                                               std::string_view body);

}  // namespace zelk::provider

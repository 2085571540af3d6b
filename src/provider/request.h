#pragma once
// The provider-neutral chat request, its JSON encoding and the two wire styles built from it.
#include <cstdint>
#include <expected>
// The records hold JSON values (tool calls, tools), so the full JSON type is needed here.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "http/client.h"
#include "provider/errors.h"
#include "provider/kinds.h"
#include "provider/tool_list.h"

namespace zelk::provider {

struct ToolCall {
  std::string id;
  std::string call_type = "function";
  std::string name;
  std::string arguments;
  // Position of the call in a streamed reply, when the provider gives one.
  std::optional<std::uint32_t> index;
  bool operator==(const ToolCall&) const = default;
};

struct ChatRequestMessage {
  std::string role;
  std::optional<std::string> content;
  std::optional<std::string> tool_call_id;
  std::optional<std::string> name;
  std::optional<std::vector<nlohmann::json>> tool_calls;
};

struct ChatCompletionRequest {
  std::string model;
  std::vector<ChatRequestMessage> messages;
  std::optional<double> temperature;
  std::optional<std::uint32_t> max_tokens;
  std::optional<bool> stream;
  // None: the request offers no tools.
  std::shared_ptr<const ToolList> tools;
};

nlohmann::json write_chat_request_message(const ChatRequestMessage& message);
nlohmann::json write_chat_completion_request(const ChatCompletionRequest& request);

// A tool result whose call id is in no earlier assistant message would be refused by the
// provider (stored history may have lost the calls): such a result goes as assistant text.
std::vector<ChatRequestMessage> answer_orphan_tool_results(
    std::vector<ChatRequestMessage> messages);

void push_anthropic_message(std::vector<nlohmann::json>& messages, const std::string& role,
                            std::vector<nlohmann::json> blocks);
std::vector<nlohmann::json> to_anthropic_tool_definitions(const std::vector<nlohmann::json>& tools);

// Compact JSON text as request bodies are written (invalid UTF-8 replaced, never thrown).
std::string dump_request_json(const nlohmann::json& value);

std::string missing_key_text(ProviderKind kind);
// The base URL without its trailing slashes.
std::string trimmed_base_url(const std::string& base_url);

// Puts the kind's credential headers on `request` (x-api-key for Anthropic, a bearer token
// for the others), named as secrets so that no redirect takes them to another origin.
void set_auth_headers(http::Request& request, ProviderKind kind, const std::string& api_key);

// The streaming request in the kind's style: POST, URL, headers and JSON body set.
std::expected<http::Request, ProviderError> build_chat_request(
    const ProviderConfig& config, const ChatCompletionRequest& request);

}  // namespace zelk::provider

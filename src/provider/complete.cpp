/*
 * Asks a model for one whole answer in a single HTTP exchange and returns its text or a typed
 * error. complete_chat_once refuses a missing key, builds the body with one_shot_body, fetches the
 * reply, sorts failures into cancelled, request and HTTP errors, and passes a 2xx body to
 * read_complete_answer. The provider kind picks the path, the body shape and the reply reader
 * together: Anthropic has its own form, and every other kind shares the chat completions one.
 */
#include "provider/complete.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "http/status.h"
#include "json/text_parser.h"
#include "text/utf8.h"

namespace zelk::provider {

using nlohmann::json;

json one_shot_body(ProviderKind kind, const ChatCompletionRequest& original) {
  ChatCompletionRequest request = original;
  // Works on a copy, since the messages are moved through this step; it comes before the split so
  // that both body styles get its result.
  request.messages = answer_orphan_tool_results(std::move(request.messages));
  if (kind != ProviderKind::Anthropic) {
    json body = write_chat_completion_request(request);
    body["stream"] = false;
    return body;
  }
  json messages = json::array();
  std::string system;
  bool any_system = false;
  for (const auto& m : request.messages) {
    if (m.role == "system") {
      if (m.content) {
        // any_system, not the length of system, decides on the newline, so an empty first part
        // still counts: "" then "B" gives "\nB".
        system += (any_system ? "\n" : "") + *m.content;
        any_system = true;
      }
      // System turns stay out of the message list; their joined text goes into the top-level
      // system field below.
      continue;
    }
    messages.push_back(json{{"role", m.role}, {"content", m.content.value_or("")}});
  }
  json body = json::object();
  body["model"] = request.model;
  body["messages"] = std::move(messages);
  body["stream"] = false;
  body["max_tokens"] = request.max_tokens.value_or(512);
  if (!system.empty()) body["system"] = system;
  if (request.temperature) {
    // JSON has no infinity or NaN, so such a temperature is sent as null.
    body["temperature"] = std::isfinite(*request.temperature) ? json(*request.temperature) : json();
  }
  return body;
}

namespace {

std::expected<std::string, ProviderError> body_error(std::string text) {
  return std::unexpected(ProviderError{ProviderErrorKind::Body, std::move(text)});
}

std::expected<std::string, ProviderError> openai_answer(const json& doc) {
  const json* content = nullptr;
  auto ptr = json::json_pointer("/choices/0/message/content");
  if (doc.is_object() && doc.contains(ptr)) content = &doc.at(ptr);
  // A plain string is taken even when empty, while a list of parts that yields no text falls
  // through to the error.
  if (content && content->is_string()) return content->get<std::string>();
  if (content && content->is_array()) {
    std::string out;
    for (const auto& part : *content) {
      if (part.is_object() && part.contains("text") && part["text"].is_string()) {
        out += part["text"].get<std::string>();
      } else if (part.is_string()) {
        out += part.get<std::string>();
      }
    }
    if (!out.empty()) return out;
  }
  return body_error("empty complete body");
}

std::expected<std::string, ProviderError> anthropic_answer(const json& doc) {
  std::string out;
  if (doc.is_object() && doc.contains("content") && doc["content"].is_array()) {
    for (const auto& block : doc["content"]) {
      // Blocks of other types are skipped, and the default given to value keeps a block without a
      // type from throwing.
      if (block.is_object() && block.value("type", json()) == "text" && block.contains("text") &&
          block["text"].is_string()) {
        out += block["text"].get<std::string>();
      }
    }
  }
  if (out.empty()) return body_error("empty anthropic complete body");
  return out;
}

}  // namespace

std::expected<std::string, ProviderError> complete_chat_once(
    const ChatStreamClient& client, const ChatCompletionRequest& request,
    std::chrono::milliseconds timeout, const runtime::CancellationToken& cancel) {
  const auto& config = client.config;
  if (!config.api_key) {
    return std::unexpected(
        ProviderError{ProviderErrorKind::MissingKey, missing_key_text(config.kind)});
  }
  bool anthropic = config.kind == ProviderKind::Anthropic;
  http::Request req;
  std::string base = trimmed_base_url(config.base_url);
  req.url = base + (anthropic ? "/messages" : "/chat/completions");
  set_auth_headers(req, config.kind, *config.api_key);
  req.headers.push_back({"content-type", "application/json"});
  // With the replace handler, invalid UTF-8 in a message becomes U+FFFD; the default handler would
  // throw.
  req.body =
      one_shot_body(config.kind, request).dump(-1, ' ', false, json::error_handler_t::replace);
  req.connect_timeout = timeout;
  req.idle_timeout = timeout;
  // The client's limit for error bodies bounds successful replies here too.
  req.max_body_bytes = client.max_error_body_bytes;

  auto result = http::fetch(req, cancel);
  std::string body;
  if (!result.ok()) {
    const auto& e = *result.error;
    if (e.kind == http::ErrorKind::Cancelled) {
      return std::unexpected(ProviderError{ProviderErrorKind::Cancelled, "cancelled"});
    }
    // A body cut off while it was read counts as empty; any other failure is the request's.
    if (!e.after_headers || e.kind == http::ErrorKind::BodyTooLarge) {
      return std::unexpected(
          ProviderError{ProviderErrorKind::Request, "request failed: " + e.message});
    }
  } else {
    body = text::decode_utf8_lossy(result.value.body);
  }
  // A cut-off body arrives here empty, so the status decides: 500 gives an Http error, and 200
  // goes on to a Body error for want of text.
  int status = result.value.status;
  if (status < 200 || status > 299) {
    char code[8];
    std::snprintf(code, sizeof code, "%03d", status);
    return std::unexpected(ProviderError{
        ProviderErrorKind::Http, "HTTP " + std::string(code) + " " +
                                     std::string(http::reason_phrase(status)) + ": " + body});
  }
  return read_complete_answer(config.kind, body);
}

std::expected<std::string, ProviderError> read_complete_answer(ProviderKind kind,
                                                               std::string_view body) {
  auto doc = zelk::json::parse_text(body);
  if (!doc) return body_error(doc.error().to_string());
  return kind == ProviderKind::Anthropic ? anthropic_answer(*doc) : openai_answer(*doc);
}

}  // namespace zelk::provider

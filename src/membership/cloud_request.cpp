/*
 * Turns a CloudCall into one HTTP request and, for callers that want JSON, its answer into either
 * a parsed document or one error text. send_cloud_call_for_json runs send_cloud_call, then sorts
 * the outcome by transport error, 401, other non-2xx status and body parse, in that order. Callers
 * that treat a refusal in their own way can use send_cloud_call and the status helpers directly.
 */
#include "membership/cloud_request.h"

#include <nlohmann/json.hpp>

#include "http/status.h"
#include "json/text_parser.h"
#include "membership/catalogue.h"
#include "runtime/cancellation.h"
#include "text/utf8.h"

namespace zelk::membership {

http::Result<http::Response> send_cloud_call(const CloudCall& call) {
  http::Request request;
  request.method = call.method;
  request.url = call.url;
  if (call.token) {
    // Appending keeps the lines separate, so auth_lines = 2 yields two equal headers; without a
    // token the count has no effect.
    for (int i = 0; i < call.auth_lines; ++i) {
      request.headers.emplace_back("Authorization", "Bearer " + *call.token);
    }
  }
  if (call.accept) request.headers.emplace_back("Accept", *call.accept);
  if (call.json_body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = *call.json_body;
  }
  // The total limit bounds the whole call; the other two never cut it shorter.
  request.connect_timeout = call.total_timeout;
  request.idle_timeout = call.total_timeout;
  request.total_timeout = call.total_timeout;
  return http::fetch(request, runtime::CancellationToken());
}

std::expected<nlohmann::json, std::string> send_cloud_call_for_json(const CloudCall& call,
                                                                    bool relogin_on_401,
                                                                    std::size_t body_chars) {
  auto answer = send_cloud_call(call);
  if (!answer.ok()) return std::unexpected(answer.error->message);
  // Has to precede the general status test, which would otherwise turn a 401 into the status-error
  // text and hide the re-login wording.
  if (relogin_on_401 && answer.value.status == 401) {
    return std::unexpected(std::string(kUnauthorizedText));
  }
  if (!is_success_status(answer.value.status)) {
    return std::unexpected(status_error_text(answer.value.status, answer.value.body, body_chars));
  }
  return parse_cloud_body(answer.value.body);
}

std::expected<nlohmann::json, std::string> parse_cloud_body(const std::string& body) {
  auto parsed = zelk::json::parse_text(body);
  if (!parsed) return std::unexpected(parsed.error().to_string());
  return std::move(*parsed);
}

std::string cloud_url(std::string_view api_base, std::string_view path) {
  return normalize_official_api_base(api_base) + std::string(path);
}

std::string status_error_text(int status, std::string_view body, std::size_t max_chars) {
  // Decoded before cutting, so max_chars counts characters and the cut can't split a multi-byte
  // one.
  const std::string readable = text::decode_utf8_lossy(body);
  return std::to_string(status) + " " + std::string(http::reason_phrase(status)) + ": " +
         std::string(text::take_chars(readable, max_chars));
}

bool is_success_status(int status) {
  return status >= 200 && status <= 299;
}

}  // namespace zelk::membership

#include "membership/cloud_request.h"

#include "http/status.h"
#include "membership/catalogue.h"
#include "runtime/cancellation.h"
#include "text/utf8.h"

namespace zelk::membership {

http::Result<http::Response> send_cloud_call(const CloudCall& call) {
  http::Request request;
  request.method = call.method;
  request.url = call.url;
  if (call.token) {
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

std::string cloud_url(std::string_view api_base, std::string_view path) {
  return normalize_official_api_base(api_base) + std::string(path);
}

std::string status_error_text(int status, std::string_view body, std::size_t max_chars) {
  const std::string readable = text::decode_utf8_lossy(body);
  return std::to_string(status) + " " + std::string(http::reason_phrase(status)) + ": " +
         std::string(text::take_chars(readable, max_chars));
}

bool is_success_status(int status) {
  return status >= 200 && status <= 299;
}

}  // namespace zelk::membership

#pragma once
// One request to the maker's cloud service, as every membership call makes it: its own total
// time-out, the member's token as a bearer (on some paths the header twice, as the service
// expects), and the status-error text the commands answer for a refused request.
#include <chrono>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.h"

namespace zelk::membership {

struct CloudCall {
  std::string method = "GET";
  std::string url;
  std::optional<std::string> token;
  // How many identical Authorization lines carry the token (1 or 2).
  int auth_lines = 1;
  std::optional<std::string> accept;
  // A JSON body, sent with Content-Type application/json; none for a GET.
  std::optional<std::string> json_body;
  std::chrono::milliseconds total_timeout{20'000};
};

http::Result<http::Response> send_cloud_call(const CloudCall& call);

// The JSON answer of a call whose refusal is an error: the client's text; for a 401
// kUnauthorizedText when `relogin_on_401`; for any other refusal the status-error text with
// the body cut to `body_chars`; or the parser's text for a body that is no JSON.
std::expected<nlohmann::json, std::string> send_cloud_call_for_json(const CloudCall& call,
                                                                    bool relogin_on_401,
                                                                    std::size_t body_chars = 200);

// The body parsed, or the parser's text.
std::expected<nlohmann::json, std::string> parse_cloud_body(const std::string& body);

// The request base followed by `path` (which begins with "/").
std::string cloud_url(std::string_view api_base, std::string_view path);

// "404 Not Found: " and the first `max_chars` characters of the body; a code without a
// standard phrase reads "<unknown status code>".
std::string status_error_text(int status, std::string_view body, std::size_t max_chars = 200);

bool is_success_status(int status);

// The text a 401 answer of the member's own reads and actions gives.
inline constexpr std::string_view kUnauthorizedText = "Unauthorized — re-login Membership";

}  // namespace zelk::membership

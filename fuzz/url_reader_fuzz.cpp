// libFuzzer target for the URL reader (built by scripts/fuzz): request URLs, redirect
// Location headers, and the check whether a base URL is the official cloud, which decides
// whether the member's token goes with a request. libcurl sends the request, so its own
// reading of the text is the judge:
// - a URL the reader takes goes, as libcurl reads it, where the reader's origin goes: two
//   texts of one origin never lead to two places;
// - a URL taken as official, and the request URL made from it, go to an official host over
//   the official scheme, however they are spelled (case, ports, user info, dots, escapes,
//   backslashes, brackets);
// - an origin reads back as itself; the query and path encoders give only unreserved bytes
//   and "%XX", which decode back to their input, and a path segment is never "." or "..".
// The first byte picks the endpoints: the built-in https cloud, or a plain http one on
// loopback as tests configure it; the rest is the URL.
#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "fail.h"
#include "http/url.h"
#include "membership/endpoints.h"
#include "provider/kinds.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace {

namespace http = zelk::http;
using zelk::fuzzing::fail;

struct Place {
  std::string scheme;
  std::string host;  // ASCII lower case
  std::string port;
  bool operator==(const Place&) const = default;
};

// Where libcurl sends a request for `text`, read as a transfer reads its URL; none when it
// would refuse it.
std::optional<Place> curl_place(const std::string& text) {
  CURLU* url = curl_url();
  if (url == nullptr) std::abort();
  std::optional<Place> place;
  if (curl_url_set(url, CURLUPART_URL, text.c_str(),
                   CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      place = Place{zelk::text::ascii_lower(scheme), zelk::text::ascii_lower(host), port};
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(url);
  return place;
}

std::string describe(const std::optional<Place>& place) {
  if (!place) return "(refused)";
  return place->scheme + "://" + place->host + ":" + place->port;
}

bool on_domain(const std::string& host, const std::string& domain) {
  return host == domain ||
         (host.size() > domain.size() && host.ends_with("." + domain) && !domain.empty());
}

// An official place: the configured cloud itself, or a host of the cloud domains over https.
bool official_place(const Place& place) {
  const auto e = zelk::membership::endpoints();
  if (place == curl_place(e.cloud_api)) return true;
  return place.scheme == "https" && (on_domain(place.host, e.primary_cloud_domain) ||
                                     on_domain(place.host, e.secondary_cloud_domain));
}

void check_origin(const std::string& text) {
  const auto url = http::parse_url(text);
  if (!url) return;
  if (url->target.empty() || url->target.front() != '/') fail("a target without a slash", text);
  const std::string origin = url->origin();
  const auto again = http::parse_url(origin);
  if (!again || again->origin() != origin || again->target != "/") {
    fail("an origin that does not read back", origin);
  }
  const auto sent = curl_place(text);
  if (!sent) return;  // libcurl refuses it: nothing is sent
  const auto named = curl_place(origin + "/");
  if (sent != named)
    fail("the URL goes elsewhere than its origin",
         text + " -> " + describe(sent) + ", origin " + origin);
}

void check_official(const std::string& text) {
  if (!zelk::provider::is_official_cloud_host(text)) return;
  // The base as the request builders use it: trimmed, with the endpoint's path after it.
  const std::string base(zelk::text::trim_whitespace(text));
  for (const std::string& sent : {base, base + "/chat/completions"}) {
    const auto place = curl_place(sent);
    if (place && !official_place(*place)) {
      fail("the member's token would go elsewhere", sent + " -> " + describe(place));
    }
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void check_encoding(std::string_view text, const std::string& encoded, bool plus) {
  std::string decoded;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      decoded += c;
    } else if (c == '+' && plus) {
      decoded += ' ';
    } else if (c == '%' && i + 2 < encoded.size() && hex_value(encoded[i + 1]) >= 0 &&
               hex_value(encoded[i + 2]) >= 0) {
      decoded += static_cast<char>(hex_value(encoded[i + 1]) * 16 + hex_value(encoded[i + 2]));
      i += 2;
    } else {
      fail("an encoded byte that is not unreserved", encoded);
    }
  }
  if (decoded != text) fail("an encoding that does not decode back", encoded);
}

void check_encoders(std::string_view text) {
  check_encoding(text, http::form_encode_query(text), true);
  const std::string segment = http::encode_path_segment(text);
  if (segment == "." || segment == "..") fail("a path segment that walks", text);
  check_encoding(text, segment, false);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto endpoints = zelk::membership::builtin_endpoints();
  if (data[0] & 1) endpoints.cloud_api = "http://127.0.0.1:4567";
  zelk::membership::install_endpoints(endpoints);
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  check_origin(text);
  check_official(text);
  check_encoders(text);
  return 0;
}

/*
 * Builds the record of service addresses and hands out copies of it. At start-up
 * load_endpoints_from_environment starts from the built-in record, replaces the fields whose
 * variables hold a URL that http_url_host accepts, and installs the result, which endpoints then
 * returns to callers. The installed record is process-wide and is touched only under
 * installed_mutex. A copy taken before an install keeps the old values, so loading belongs before
 * the first use.
 */
#include "membership/endpoints.h"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <mutex>

#include "runtime/logging.h"

namespace zelk::membership {
namespace {

struct Variable {
  std::string_view name;
  std::string Endpoints::*member;
};

// search_home, search_domain and the two cloud domains have no row, so an override of search_api
// or cloud_api leaves them at their built-in values.
constexpr Variable kVariables[] = {
    {"ZELK_ENDPOINT_CLOUD_API", &Endpoints::cloud_api},
    {"ZELK_ENDPOINT_SITE", &Endpoints::site},
    {"ZELK_ENDPOINT_JUDGE", &Endpoints::judge},
    {"ZELK_ENDPOINT_SEARCH_API", &Endpoints::search_api},
    {"ZELK_ENDPOINT_SEARCH_LITE", &Endpoints::search_lite},
    {"ZELK_ENDPOINT_DOCS_SEARCH", &Endpoints::docs_search},
};

// Leaving out '@', '?' and '#' is what makes http_url_host refuse user info, and a query or
// fragment directly after the host.
bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// Every byte of a path that may follow the host: printable ASCII without the query and
// fragment marks, since callers append paths of their own.
bool is_path_char(char c) {
  return c > ' ' && c < 0x7F && c != '?' && c != '#';
}

bool starts_with_ascii_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool valid_port(std::string_view digits) {
  // Five digits at most keep value under 100000, so the sum can't overflow; 0 and 65536 fail the
  // range test below.
  if (digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// "host", "host:port", "[v6]" or "[v6]:port".
bool valid_authority(std::string_view authority) {
  std::string_view host = authority;
  std::string_view port;
  // Tells "host" from "host:", whose empty port valid_port refuses.
  bool has_port = false;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    // For "[::1]:8080" close is 4, the characters checked are "::1" and the port is "8080"; close
    // == 1 means empty brackets.
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : authority.substr(1, close - 1)) {
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return false;
    }
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      has_port = true;
      port = rest.substr(1);
    }
  } else {
    const std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      has_port = true;
    }
    if (host.empty()) return false;
    for (char c : host) {
      if (!is_host_char(c)) return false;
    }
  }
  return !has_port || valid_port(port);
}

// Runs on values http_url_host has accepted: their host isn't empty, so trimming stops at it and
// never reaches the "//" of the scheme.
std::string without_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return std::string(s);
}

std::mutex& installed_mutex() {
  static std::mutex m;
  return m;
}

// Built on the first call, so the order of static initialisation doesn't matter. Use the reference
// only while holding installed_mutex.
Endpoints& installed() {
  static Endpoints e = builtin_endpoints();
  return e;
}

}  // namespace

std::optional<std::string> http_url_host(std::string_view url) {
  std::size_t scheme_end = 0;
  if (starts_with_ascii_nocase(url, "https://")) {
    scheme_end = 8;
  } else if (starts_with_ascii_nocase(url, "http://")) {
    scheme_end = 7;
  } else {
    return std::nullopt;
  }
  const std::string_view rest = url.substr(scheme_end);
  const std::size_t slash = rest.find('/');
  // With rest "Host:81/x" slash is 7 and the authority "Host:81", returned with its case kept;
  // without a slash, npos makes substr take everything.
  const std::string_view authority = rest.substr(0, slash);
  if (!valid_authority(authority)) return std::nullopt;
  if (slash != std::string_view::npos) {
    for (char c : rest.substr(slash)) {
      if (!is_path_char(c)) return std::nullopt;
    }
  }
  return std::string(authority);
}

std::string Endpoints::official_api_host() const {
  return http_url_host(cloud_api).value_or("");
}

std::string Endpoints::official_chat_base() const {
  return cloud_api + "/v1";
}

std::string Endpoints::site_domain() const {
  return http_url_host(site).value_or("");
}

Endpoints builtin_endpoints() {
  Endpoints e;
  e.cloud_api = "https://api.zelk-cloud.invalid";
  e.site = "https://zelk.invalid";
  e.judge = "https://judge.vantorix.invalid";
  e.search_api = "https://api.duckduckgo.com";
  e.search_lite = "https://lite.duckduckgo.com";
  e.search_home = "https://duckduckgo.com";
  e.search_domain = "duckduckgo.com";
  e.docs_search = "https://learn.microsoft.com";
  // Written out, not derived from cloud_api and site, so a change to those hosts has to be made
  // here too.
  e.primary_cloud_domain = "zelk-cloud.invalid";
  e.secondary_cloud_domain = "zelk.invalid";
  return e;
}

Endpoints endpoints_from_environment(const EnvLookup& lookup) {
  Endpoints e = builtin_endpoints();
  for (const Variable& v : kVariables) {
    const std::optional<std::string> value = lookup(v.name);
    if (!value || value->empty()) continue;
    if (!http_url_host(*value)) {
      // The value itself stays out of the line: a mistyped one may hold a secret.
      runtime::logger("zelk_host::membership")
          ->warn("{} is not an http or https URL; using the built-in address", v.name);
      continue;
    }
    e.*v.member = without_trailing_slashes(*value);
    runtime::logger("zelk_host::membership")->info("endpoint override {}={}", v.name, e.*v.member);
  }
  return e;
}

Endpoints endpoints() {
  std::lock_guard lock(installed_mutex());
  return installed();
}

void install_endpoints(Endpoints e) {
  std::lock_guard lock(installed_mutex());
  installed() = std::move(e);
}

void load_endpoints_from_environment() {
  install_endpoints(endpoints_from_environment([](std::string_view name) {
    // getenv needs a null-terminated name, which a string_view doesn't promise; the result is
    // copied at once, as a later change to the environment may invalidate it.
    const char* value = std::getenv(std::string(name).c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
  }));
}

}  // namespace zelk::membership

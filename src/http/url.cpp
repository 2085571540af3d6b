/*
 * Takes an http or https URL apart into scheme, host, port and target, and percent-encodes text
 * that is to go into a URL. parse_url works from left to right, cutting off scheme, target, user
 * info, host and port in turn, and gives up at the first piece that breaks a rule, so a caller
 * gets a complete Url or none. Scheme and host are lower-cased and the port is filled in, which
 * lets origin() yield strings that can be compared directly. The two encoders share one byte loop
 * and differ in how they treat a space and lone dot segments.
 */
#include "http/url.h"

#include <charconv>

namespace zelk::http {
namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// User info as RFC 3986 allows it: unreserved, sub-delims, ":" and "%" escapes. Anything
// else ("@", "\\", brackets) is where readers part ways on where the host begins.
bool user_info_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$&'()*+,;=:%").find(c) != std::string_view::npos;
}

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

std::string Url::origin() const {
  return scheme + "://" + host + ":" + std::to_string(port);
}

std::optional<Url> parse_url(std::string_view text) {
  // The bytes are read as unsigned, since a signed char would make UTF-8 bytes negative and refuse
  // them here. They pass this loop and may stand in the target, but the host checks below refuse
  // them.
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  auto sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  Url url;
  url.scheme = lowered(text.substr(0, sep));
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  std::string_view rest = text.substr(sep + 3);
  // A backslash does not end the authority, so it stays in there and fails the user info, host or
  // port check.
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  url.target = end == std::string_view::npos ? "/" : std::string(rest.substr(end));
  if (url.target.front() != '/') url.target.insert(url.target.begin(), '/');
  // Splits at the first "@". A second one stays in the rest, where the host or port check refuses
  // it.
  if (auto at = authority.find('@'); at != std::string_view::npos) {
    for (char c : authority.substr(0, at)) {
      if (!user_info_char(c)) return std::nullopt;
    }
    authority = authority.substr(at + 1);
  }

  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    // `close` is 1 for "[]", so anything below 2 is an empty literal.
    if (close == std::string_view::npos || close < 2) return std::nullopt;
    for (char c : authority.substr(1, close - 1)) {
      bool ok =
          (c >= '0' && c <= '9') || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.';
      if (!ok) return std::nullopt;
    }
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      has_port = true;
      port = after.substr(1);
    }
  } else {
    // An IPv6 address without brackets fails: "::1" leaves an empty host, "fe80::1" the port ":1".
    if (auto colon = authority.find(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      has_port = true;
    }
    if (host.empty()) return std::nullopt;
    for (char c : host) {
      if (!host_char(c)) return std::nullopt;
    }
    if (host.front() == '.' || host.front() == '-') return std::nullopt;
  }
  url.host = lowered(host);
  url.port = url.scheme == "https" ? 443 : 80;
  if (has_port) {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars takes no sign and stops at the first non-digit, so "80x" is caught by the end
    // check, "+80" by the error code and "65536" by the range.
    if (port.empty() || ec != std::errc{} || p != port.data() + port.size() || value == 0 ||
        value > 65535) {
      return std::nullopt;
    }
    url.port = static_cast<std::uint16_t>(value);
  }
  return url;
}

namespace {

std::string percent_encode(std::string_view text, bool space_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // Unsigned again, so that the shift gives an index of 0 to 15: byte 0xC3 becomes "%C3".
  for (unsigned char c : text) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (kept) {
      out += static_cast<char>(c);
    } else if (c == ' ' && space_as_plus) {
      // A literal "+" is not among the kept characters and becomes "%2B", so the two stay
      // distinct: "a b+c" gives "a+b%2Bc".
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace

std::string form_encode_query(std::string_view text) {
  return percent_encode(text, true);
}

std::string encode_path_segment(std::string_view text) {
  // "." and ".." alone would still walk the path: encode their dots too.
  if (text == "." || text == "..") return text == "." ? "%2E" : "%2E%2E";
  return percent_encode(text, false);
}

}  // namespace zelk::http

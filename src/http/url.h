#pragma once
// The parts of an http or https URL that the client checks before it sends anything.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::http {

struct Url {
  std::string scheme;      // "http" or "https", lower case
  std::string host;        // lower case; an IPv6 literal keeps its brackets
  std::uint16_t port = 0;  // the explicit port, or the scheme's default
  std::string target;      // path, query and fragment as given ("/" when empty)

  // scheme://host:port, the port always written.
  std::string origin() const;
};

// Parses scheme://[user@]host[:port][/target]. Anything but http and https, user info with
// characters RFC 3986 does not allow there (a second "@", a backslash), a missing or
// malformed host, a bad port, or white space and control characters give none, so that user
// info can hide no other host.
std::optional<Url> parse_url(std::string_view text);

// A query value as search forms send it, byte by byte over its UTF-8 form: ASCII letters,
// digits and "-._~" stay, a space becomes "+", every other byte "%XX" in upper-case hex.
std::string form_encode_query(std::string_view text);

// One path segment: as above, but a space becomes "%20", so "/", "?", "#" and ".." pieces
// can never change which path is asked for.
std::string encode_path_segment(std::string_view text);

}  // namespace zelk::http

#pragma once
// The lines of a known_hosts file, read once for both its readers: the lookup the front end
// shows and the host-key check of a connect. One reading keeps them agreeing on which lines
// trust a key and which revoke one.
#include <string>
#include <string_view>
#include <vector>

namespace zelk::ssh {

enum class KnownHostsMarker { none, cert_authority, revoked };

struct KnownHostsLine {
  KnownHostsMarker marker = KnownHostsMarker::none;
  std::string_view hosts;  // the host field as written
  std::string_view key_type;
  std::string_view key_text;  // the key's base64 as written; empty when the line has none
  std::string_view entry;     // the line from its host field on, for libssh2 to read
};

// The lines with a host field and a key type, in file order. Lines end at LF (a CR before
// it is dropped), are trimmed, and blank and "#" lines are skipped. "@cert-authority" and
// "@revoked" followed by a blank or a tab are markers; fields are separated by blanks and
// tabs, and words after the key are a comment.
std::vector<KnownHostsLine> read_known_hosts_lines(std::string_view text);

// The decoded keys that "@revoked" lines list, for whichever hosts: such a key is refused
// wherever else it is listed or trusted.
std::vector<std::string> revoked_keys(const std::vector<KnownHostsLine>& lines);

}  // namespace zelk::ssh

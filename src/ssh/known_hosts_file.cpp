/*
 * Splits known_hosts text into lines of marker, hosts, key type and key text, and extracts the
 * decoded keys of the revoked ones. Fields are cut from the front of a shrinking view, so their
 * order in the code is their order in the line.
 */
#include "ssh/known_hosts_file.h"

#include <algorithm>

#include "text/base64.h"
#include "text/lines.h"
#include "text/utf8.h"

namespace zelk::ssh {
namespace {

// The next field of `rest`, which loses it and the blanks before it.
std::string_view take_field(std::string_view& rest) {
  // When nothing is found the position is npos, which min clamps to the size; an exhausted line
  // thus yields empty fields.
  rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
  const std::size_t end = std::min(rest.size(), rest.find_first_of(" \t"));
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end);
  return field;
}

KnownHostsMarker marker_named(std::string_view word) {
  if (word == "@cert-authority") return KnownHostsMarker::cert_authority;
  if (word == "@revoked") return KnownHostsMarker::revoked;
  return KnownHostsMarker::none;
}

}  // namespace

std::vector<KnownHostsLine> read_known_hosts_lines(std::string_view text) {
  std::vector<KnownHostsLine> lines;
  for (std::string_view line : text::split_lines(text)) {
    line = text::trim_whitespace(line);
    if (line.empty() || line.starts_with('#')) continue;
    KnownHostsLine read;
    std::string_view rest = line;
    std::string_view first = take_field(rest);
    read.marker = marker_named(first);
    if (read.marker != KnownHostsMarker::none) {
      rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
      // The entry starts after the marker: "@revoked * ssh-rsa AAAA" leaves "* ssh-rsa AAAA" with
      // hosts "*".
      line = rest;
      first = take_field(rest);
    }
    read.entry = line;
    read.hosts = first;
    read.key_type = take_field(rest);
    read.key_text = take_field(rest);
    // Missing key text does not drop a line; its key_text is just empty.
    if (read.hosts.empty() || read.key_type.empty()) continue;
    lines.push_back(read);
  }
  return lines;
}

std::vector<std::string> revoked_keys(const std::vector<KnownHostsLine>& lines) {
  std::vector<std::string> keys;
  for (const auto& line : lines) {
    if (line.marker != KnownHostsMarker::revoked) continue;
    // An empty key is left out because it would equal any other key that decodes to nothing.
    if (auto key = text::base64_decode(line.key_text); key && !key->empty()) {
      keys.push_back(std::move(*key));
    }
  }
  return keys;
}

}  // namespace zelk::ssh
